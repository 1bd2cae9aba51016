// What a TLS listener presents: its certificate chain and private key
// (--tls-cert, --tls-key, PEM files), loaded into a context from which each
// connection's session is made. A session holds its context, so a
// connection that began with the certificate before a SIGHUP finishes with
// it while new ones are given the new.
#pragma once
#include <openssl/ssl.h>

#include <memory>
#include <optional>
#include <string>

class tls_identity {
 public:
  // TLS 1.2 or later, without renegotiation (a client could make the server
  // redo its most costly step at will). None, with a sentence, when a file
  // cannot be read, is not PEM, or the key is not the certificate's; a key
  // with a passphrase is refused, never asked for.
  static std::optional<tls_identity> read(const std::string& certificate,
                                          const std::string& key, std::string* error);

  SSL_CTX* context() const { return context_.get(); }

 private:
  struct free_context {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
  };
  std::shared_ptr<SSL_CTX> context_;
};
