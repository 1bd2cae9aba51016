// One connection's TLS, on its non-blocking socket: the handshake, then
// reads and writes of plain bytes, each told as done or as what it waits for.
#pragma once
#include <openssl/ssl.h>

#include <cstddef>
#include <memory>

#include "collector/http/tls_identity.h"

class tls_session {
 public:
  enum class step {
    done,        // the bytes moved (or the handshake is over)
    want_read,   // waits for the socket to be readable
    want_write,  // waits for it to be writable
    closed,      // the client's side is closed
    failed,      // a TLS error, or the socket's: the connection is over
  };

  // A server's session on `fd` (not taken over); null when memory runs out.
  static std::unique_ptr<tls_session> start(const tls_identity& identity, int fd);

  step handshake();
  bool handshaken() const { return SSL_is_init_finished(ssl_.get()) == 1; }
  // At most `size` plain bytes into `out`; `*moved` tells how many.
  step read(char* out, size_t size, size_t* moved);
  step write(const char* data, size_t size, size_t* moved);
  // Decrypted bytes held that a read gives without the socket.
  bool pending() const { return SSL_pending(ssl_.get()) > 0; }
  // TLS's own close, sent once, without waiting for the client's.
  void close();

 private:
  step outcome(int result);
  struct free_ssl {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
  };
  std::unique_ptr<SSL, free_ssl> ssl_;
};
