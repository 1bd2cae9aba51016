#include "collector/http/tls_identity.h"

#include <openssl/err.h>

#include "collector/text/text_escape.h"

namespace {

// The library's reason for the last failure, cleared from the thread's queue.
std::string last_failure() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  char text[256] = "unknown reason";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Instead of a prompt on the terminal for a key's passphrase.
int no_passphrase(char*, int, int, void*) { return 0; }

}  // namespace

std::optional<tls_identity> tls_identity::read(const std::string& certificate,
                                               const std::string& key, std::string* error) {
  ERR_clear_error();
  tls_identity made;
  made.context_ = std::shared_ptr<SSL_CTX>(SSL_CTX_new(TLS_server_method()), free_context{});
  SSL_CTX* context = made.context_.get();
  if (context == nullptr) {
    *error = "TLS cannot be set up: " + last_failure();
    return std::nullopt;
  }
  SSL_CTX_set_default_passwd_cb(context, no_passphrase);
  if (SSL_CTX_use_certificate_chain_file(context, certificate.c_str()) != 1) {
    *error = "the certificate " + log_safe(certificate) + " cannot be used: " + last_failure();
    return std::nullopt;
  }
  if (SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(context) != 1) {
    *error = "the private key " + log_safe(key) + " cannot be used with the certificate: " +
             last_failure();
    return std::nullopt;
  }
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // A client that closes without TLS's own close is one that closed, as
  // over plain TCP.
  SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF |
                                   SSL_OP_CIPHER_SERVER_PREFERENCE);
  // Writes that take what fits, from a buffer that may move between tries,
  // and no buffers kept for a connection that is idle.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                                SSL_MODE_RELEASE_BUFFERS);
  return made;
}
