// The system's OpenSSL (libssl.so.3 and the libcrypto it brings), loaded at
// run time by the one transport that needs it: a product that never sends
// over a secure channel never maps it, and a machine without it still runs
// the product, keeping its logs.
#pragma once
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace shipping {

// The functions that the secure channel calls, resolved from the library.
struct openssl_functions {
  decltype(&::TLS_client_method) TLS_client_method;
  decltype(&::SSL_CTX_new) SSL_CTX_new;
  decltype(&::SSL_CTX_free) SSL_CTX_free;
  decltype(&::SSL_CTX_ctrl) SSL_CTX_ctrl;
  decltype(&::SSL_CTX_set_options) SSL_CTX_set_options;
  decltype(&::SSL_CTX_set_default_verify_paths) SSL_CTX_set_default_verify_paths;
  decltype(&::SSL_CTX_set_verify) SSL_CTX_set_verify;
  decltype(&::SSL_new) SSL_new;
  decltype(&::SSL_free) SSL_free;
  decltype(&::SSL_set_fd) SSL_set_fd;
  decltype(&::SSL_ctrl) SSL_ctrl;
  decltype(&::SSL_set1_host) SSL_set1_host;
  decltype(&::SSL_get0_param) SSL_get0_param;
  decltype(&::SSL_connect) SSL_connect;
  decltype(&::SSL_get_error) SSL_get_error;
  decltype(&::SSL_read_ex) SSL_read_ex;
  decltype(&::SSL_write_ex) SSL_write_ex;
  decltype(&::SSL_pending) SSL_pending;
  decltype(&::SSL_get_verify_result) SSL_get_verify_result;
  decltype(&::SSL_get1_peer_certificate) SSL_get1_peer_certificate;
  decltype(&::X509_free) X509_free;
  decltype(&::X509_get_X509_PUBKEY) X509_get_X509_PUBKEY;
  decltype(&::i2d_X509_PUBKEY) i2d_X509_PUBKEY;
  decltype(&::X509_VERIFY_PARAM_set1_ip_asc) X509_VERIFY_PARAM_set1_ip_asc;
  decltype(&::ERR_clear_error) ERR_clear_error;
};

// The library, open while its holder lives.
class openssl_library {
 public:
  openssl_library() = default;
  openssl_library(const openssl_library&) = delete;
  openssl_library& operator=(const openssl_library&) = delete;
  ~openssl_library();

  // Loads it, once: false when it is missing or lacks a function.
  bool load();
  const openssl_functions& functions() const { return functions_; }

 private:
  void* handle_ = nullptr;
  bool tried_ = false;
  openssl_functions functions_{};
};

}  // namespace shipping
