/*
 * Binds OpenSSL at run time: load opens the shared library, looks up each function by name and
 * fills the table that functions hands out. The handle is kept only when every lookup succeeded,
 * so the table may be called through only after load has returned true. The destructor unmaps the
 * library, and pointers taken from the table must not outlive the object.
 */
#include "shipping/openssl_library.h"

#include <dlfcn.h>

namespace shipping {
namespace {

// The soname of Debian's libssl3; libcrypto comes with it as its
// dependency, and the lookups below find both.
constexpr char library_name[] = "libssl.so.3";

// F is deduced from the table member, whose type comes from OpenSSL's own header. The compiler
// cannot check that the name string agrees with the member, so the two must be kept in step by
// hand.
template <typename F>
bool resolve(void* handle, const char* name, F* function) {
  *function = reinterpret_cast<F>(dlsym(handle, name));
  return *function != nullptr;
}

}  // namespace

openssl_library::~openssl_library() {
  if (handle_ != nullptr) dlclose(handle_);
}

bool openssl_library::load() {
  // A repeated call reports the first outcome; a failed load is not tried again.
  if (tried_) return handle_ != nullptr;
  tried_ = true;
  void* handle = dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return false;
  openssl_functions& f = functions_;
  const bool whole =
      resolve(handle, "TLS_client_method", &f.TLS_client_method) &&
      resolve(handle, "SSL_CTX_new", &f.SSL_CTX_new) &&
      resolve(handle, "SSL_CTX_free", &f.SSL_CTX_free) &&
      resolve(handle, "SSL_CTX_ctrl", &f.SSL_CTX_ctrl) &&
      resolve(handle, "SSL_CTX_set_options", &f.SSL_CTX_set_options) &&
      resolve(handle, "SSL_CTX_set_default_verify_paths", &f.SSL_CTX_set_default_verify_paths) &&
      resolve(handle, "SSL_CTX_set_verify", &f.SSL_CTX_set_verify) &&
      resolve(handle, "SSL_new", &f.SSL_new) && resolve(handle, "SSL_free", &f.SSL_free) &&
      resolve(handle, "SSL_set_fd", &f.SSL_set_fd) && resolve(handle, "SSL_ctrl", &f.SSL_ctrl) &&
      resolve(handle, "SSL_set1_host", &f.SSL_set1_host) &&
      resolve(handle, "SSL_get0_param", &f.SSL_get0_param) &&
      resolve(handle, "SSL_connect", &f.SSL_connect) &&
      resolve(handle, "SSL_get_error", &f.SSL_get_error) &&
      resolve(handle, "SSL_read_ex", &f.SSL_read_ex) &&
      resolve(handle, "SSL_write_ex", &f.SSL_write_ex) &&
      resolve(handle, "SSL_pending", &f.SSL_pending) &&
      resolve(handle, "SSL_get_verify_result", &f.SSL_get_verify_result) &&
      resolve(handle, "SSL_get1_peer_certificate", &f.SSL_get1_peer_certificate) &&
      resolve(handle, "X509_free", &f.X509_free) &&
      resolve(handle, "X509_get_X509_PUBKEY", &f.X509_get_X509_PUBKEY) &&
      resolve(handle, "i2d_X509_PUBKEY", &f.i2d_X509_PUBKEY) &&
      resolve(handle, "X509_VERIFY_PARAM_set1_ip_asc", &f.X509_VERIFY_PARAM_set1_ip_asc) &&
      resolve(handle, "ERR_clear_error", &f.ERR_clear_error);
  // The table may be partly filled here, with pointers into the library being closed; handle_
  // stays null, so later calls return false and the destructor does not close it twice.
  if (!whole) {
    dlclose(handle);
    return false;
  }
  handle_ = handle;
  return true;
}

}  // namespace shipping
