#include "collector/http/tls_session.h"

#include <openssl/err.h>

#include <new>

std::unique_ptr<tls_session> tls_session::start(const tls_identity& identity, int fd) {
  std::unique_ptr<tls_session> made(new (std::nothrow) tls_session);
  if (made == nullptr) return nullptr;
  made->ssl_.reset(SSL_new(identity.context()));
  if (made->ssl_ == nullptr || SSL_set_fd(made->ssl_.get(), fd) != 1) return nullptr;
  SSL_set_accept_state(made->ssl_.get());
  return made;
}

// The queue of errors is the thread's: cleared before each call, so that
// SSL_get_error tells of this one only, and after a failure, so that it
// holds nothing of one connection when the next is served.
tls_session::step tls_session::outcome(int result) {
  if (result > 0) return step::done;
  switch (SSL_get_error(ssl_.get(), result)) {
    case SSL_ERROR_WANT_READ: return step::want_read;
    case SSL_ERROR_WANT_WRITE: return step::want_write;
    case SSL_ERROR_ZERO_RETURN: return step::closed;
    default:
      ERR_clear_error();
      return step::failed;
  }
}

tls_session::step tls_session::handshake() {
  ERR_clear_error();
  return outcome(SSL_do_handshake(ssl_.get()));
}

tls_session::step tls_session::read(char* out, size_t size, size_t* moved) {
  ERR_clear_error();
  *moved = 0;
  return outcome(SSL_read_ex(ssl_.get(), out, size, moved));
}

tls_session::step tls_session::write(const char* data, size_t size, size_t* moved) {
  ERR_clear_error();
  *moved = 0;
  return outcome(SSL_write_ex(ssl_.get(), data, size, moved));
}

void tls_session::close() {
  ERR_clear_error();
  if (SSL_shutdown(ssl_.get()) < 0) ERR_clear_error();
}
