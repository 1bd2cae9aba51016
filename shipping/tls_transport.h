// The upload transport over a secure channel: HTTP/1.1 inside TLS 1.2 or
// later to the host's port, straight or through a CONNECT tunnel of the
// proxy that https_proxy names (no_proxy as for plain HTTP). The server's
// certificate must verify against the machine's trust store (OpenSSL's
// default paths, SSL_CERT_FILE and SSL_CERT_DIR honoured) and name the
// host, or, with a pin, carry the pinned public key whatever else it says.
// The system's libssl.so.3 is loaded by the first request.
#pragma once
#include <memory>
#include <string>

#include "shipping/http_transport.h"
#include "shipping/openssl_library.h"

namespace shipping {

class tls_transport final : public http_transport {
 public:
  // `pin`: the Base64 SHA-256 of the server's SubjectPublicKeyInfo, or empty.
  explicit tls_transport(std::string pin)
      : pin_(std::move(pin)), context_(nullptr, [](SSL_CTX*) {}) {}

  // The socket transport's failures (shipping/socket_transport.h), a
  // proxy's refusal of the tunnel as cannot_connect, a handshake that does
  // not end within the stall time-out as timeout, and those of the secure
  // channel: the certificate's, pin_mismatch, handshake_failed, and
  // secure_channel_unavailable for a machine without the library.
  transport_result post(const http_request& request) override;

 private:
  // The context, made on first use: null when it cannot be.
  SSL_CTX* context();
  // Whether the channel's server may have the request: its certificate's
  // verdict, or, with a pin, its public key's digest.
  transport_failure accepted(SSL* ssl) const;

  std::string pin_;
  openssl_library library_;
  // Freed before the library closes.
  std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> context_;
};

}  // namespace shipping
