// The POST inside a secure channel: one connection per request, as over the
// plain socket, and the same exchange once the channel stands. Nothing of
// the request leaves before the server's certificate (or its pinned key) has
// been accepted.
#include "shipping/tls_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

#include "shipping/base64.h"
#include "shipping/http_answer.h"
#include "shipping/http_exchange.h"
#include "shipping/proxy_route.h"
#include "shipping/request_head.h"
#include "shipping/sha256.h"
#include "shipping/tcp_connection.h"

namespace shipping {
namespace {

using platform::posix::scoped_fd;

// OpenSSL writes to the socket without MSG_NOSIGNAL: a server that closes
// first must not end the process with SIGPIPE. Blocked on this thread while
// the guard lives; one raised meanwhile is taken away before it is unblocked.
class sigpipe_guard {
 public:
  sigpipe_guard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  sigpipe_guard(const sigpipe_guard&) = delete;
  sigpipe_guard& operator=(const sigpipe_guard&) = delete;
  ~sigpipe_guard() {
    sigset_t pending;
    sigpending(&pending);
    if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
      const timespec none{};
      sigtimedwait(&pipe_, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_, old_;
  bool was_pending_ = false;
};

bool ip_literal(const std::string& host, std::string* address) {
  unsigned char bytes[sizeof(in6_addr)];
  *address = host.size() >= 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
  return inet_pton(AF_INET6, address->c_str(), bytes) == 1 ||
         inet_pton(AF_INET, address->c_str(), bytes) == 1;
}

// Asks the proxy of `route` for a tunnel to `authority` (HOST:PORT) and
// reads its answer's head, byte by byte, so that nothing of the channel
// that follows is taken for it: none for a 2xx, cannot_connect for a
// refusal (the proxy is no collector: its word settles nothing).
transport_failure open_tunnel(int fd, const std::string& authority, const char* user_agent,
                              const http_route& route, steady::time_point deadline) {
  std::string head = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (!route.proxy_authorization.empty()) {
    head += "Proxy-Authorization: " + route.proxy_authorization + "\r\n";
  }
  head += std::string("User-Agent: ") + user_agent + "\r\n\r\n";
  socket_stream stream(fd);
  for (size_t sent = 0; sent < head.size();) {
    const iovec parts[2] = {{head.data() + sent, head.size() - sent}, {nullptr, 0}};
    if (wait_for(fd, POLLOUT, deadline) == 0) return transport_failure::timeout;
    stream_step step = stream.send(parts);
    if (step.failure != transport_failure::none) return step.failure;
    sent += step.bytes;
  }
  std::string text;
  http_answer answer;
  while (!answer.head_complete) {
    if (text.size() >= answer_limit) return transport_failure::invalid_response;
    if (wait_for(fd, POLLIN, deadline) == 0) return transport_failure::timeout;
    char byte;
    stream_step step = stream.receive(&byte, 1);
    if (step.again) continue;
    if (step.failure != transport_failure::none) return step.failure;
    if (step.bytes == 0) return transport_failure::connection_aborted;
    text += byte;
    if (byte == '\n' && parse_answer(text, &answer) == answer_state::invalid)
      return transport_failure::invalid_response;
  }
  return answer.status / 100 == 2 ? transport_failure::none : transport_failure::cannot_connect;
}

// The certificate's verdict as a Windows client names it.
transport_failure verify_failure(long result) {
  switch (result) {
    case X509_V_OK: return transport_failure::none;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID: return transport_failure::certificate_date_invalid;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return transport_failure::certificate_name_invalid;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED: return transport_failure::certificate_untrusted;
    case X509_V_ERR_CERT_REVOKED: return transport_failure::certificate_revoked;
    default: return transport_failure::certificate_invalid;
  }
}

// The channel's bytes: what comes through SSL_read and goes through
// SSL_write, over the non-blocking socket.
class tls_stream final : public byte_stream {
 public:
  tls_stream(const openssl_functions& f, SSL* ssl, int fd) : f_(f), ssl_(ssl), fd_(fd) {}
  int descriptor() const override { return fd_; }
  stream_step receive(char* into, size_t size) override {
    f_.ERR_clear_error();
    errno = 0;
    size_t got = 0;
    if (f_.SSL_read_ex(ssl_, into, size, &got) == 1) return {.bytes = got};
    return step_of(f_.SSL_get_error(ssl_, 0), true);
  }
  stream_step send(const iovec (&parts)[2]) override {
    const iovec& part = parts[0].iov_len > 0 ? parts[0] : parts[1];
    f_.ERR_clear_error();
    errno = 0;
    size_t sent = 0;
    if (f_.SSL_write_ex(ssl_, part.iov_base, part.iov_len, &sent) == 1) return {.bytes = sent};
    return step_of(f_.SSL_get_error(ssl_, 0), false);
  }
  bool buffered() const override { return f_.SSL_pending(ssl_) > 0; }

 private:
  static stream_step step_of(int error, bool receiving) {
    switch (error) {
      case SSL_ERROR_WANT_READ:
      case SSL_ERROR_WANT_WRITE: return {.again = true};
      // The server closed the channel (with or without its notice).
      case SSL_ERROR_ZERO_RETURN:
        if (receiving) return {};
        return {.failure = transport_failure::connection_aborted};
      case SSL_ERROR_SYSCALL:
        return {.failure = errno != 0 ? failure_from_socket(errno)
                                      : transport_failure::connection_aborted};
      default: return {.failure = transport_failure::connection_aborted};
    }
  }
  const openssl_functions& f_;
  SSL* ssl_;
  int fd_;
};

// Runs the handshake within `deadline`.
transport_failure handshake(const openssl_functions& f, SSL* ssl, int fd,
                            steady::time_point deadline) {
  for (;;) {
    f.ERR_clear_error();
    errno = 0;
    const int result = f.SSL_connect(ssl);
    if (result == 1) return transport_failure::none;
    const int error = f.SSL_get_error(ssl, result);
    const short wanted = error == SSL_ERROR_WANT_READ    ? POLLIN
                         : error == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                         : 0;
    if (wanted == 0) {
      if (error == SSL_ERROR_SYSCALL && errno != 0) return failure_from_socket(errno);
      return transport_failure::handshake_failed;
    }
    if (wait_for(fd, wanted, deadline) == 0) return transport_failure::timeout;
  }
}

}  // namespace

SSL_CTX* tls_transport::context() {
  if (context_ != nullptr) return context_.get();
  const openssl_functions& f = library_.functions();
  std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> made(f.SSL_CTX_new(f.TLS_client_method()),
                                                     f.SSL_CTX_free);
  if (made == nullptr) return nullptr;
  // The trust store as OpenSSL finds it, SSL_CERT_FILE and SSL_CERT_DIR
  // first; the verdict is read once the handshake is done, so that a pin
  // can stand in for it.
  if (f.SSL_CTX_set_default_verify_paths(made.get()) != 1 ||
      f.SSL_CTX_ctrl(made.get(), SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr) != 1)
    return nullptr;
  f.SSL_CTX_set_verify(made.get(), SSL_VERIFY_NONE, nullptr);
  f.SSL_CTX_set_options(made.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  f.SSL_CTX_ctrl(made.get(), SSL_CTRL_MODE,
                 SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, nullptr);
  context_ = std::move(made);
  return context_.get();
}

transport_failure tls_transport::accepted(SSL* ssl) const {
  const openssl_functions& f = library_.functions();
  if (pin_.empty()) return verify_failure(f.SSL_get_verify_result(ssl));
  std::unique_ptr<X509, void (*)(X509*)> certificate(f.SSL_get1_peer_certificate(ssl),
                                                      f.X509_free);
  if (certificate == nullptr) return transport_failure::pin_mismatch;
  X509_PUBKEY* key = f.X509_get_X509_PUBKEY(certificate.get());
  const int length = key == nullptr ? 0 : f.i2d_X509_PUBKEY(key, nullptr);
  if (length <= 0) return transport_failure::pin_mismatch;
  std::string der(static_cast<size_t>(length), '\0');
  auto* at = reinterpret_cast<unsigned char*>(der.data());
  if (f.i2d_X509_PUBKEY(key, &at) != length) return transport_failure::pin_mismatch;
  return base64(sha256_digest(der.data(), der.size())) == pin_ ? transport_failure::none
                                                              : transport_failure::pin_mismatch;
}

transport_result tls_transport::post(const http_request& request) {
  transport_result out;
  request_target target;
  out.failure = check_request(request, 443, &target);
  if (out.failure != transport_failure::none) return out;
  if (!library_.load() || context() == nullptr) {
    out.failure = transport_failure::secure_channel_unavailable;
    return out;
  }
  const openssl_functions& f = library_.functions();
  const sigpipe_guard no_sigpipe;
  http_route route;
  out.failure = route_for(target.host, request.port, proxy_for::https, &route);
  scoped_fd connection;
  if (out.failure == transport_failure::none) {
    out.failure = connect_route(route, request.connect_timeout_ms, &connection);
  }
  // The tunnel and the handshake are bounded as one: a server that stalls
  // in either holds the sender no longer than a request's stall.
  const steady::time_point deadline = steady::now() + std::chrono::seconds(request.stall_timeout_s);
  if (out.failure == transport_failure::none && route.through_proxy) {
    out.failure = open_tunnel(connection.get(), target.host + ":" + std::to_string(request.port),
                              request.user_agent, route, deadline);
  }
  if (out.failure != transport_failure::none) return out;
  std::unique_ptr<SSL, void (*)(SSL*)> ssl(f.SSL_new(context_.get()), f.SSL_free);
  std::string address;
  if (ssl == nullptr || f.SSL_set_fd(ssl.get(), connection.get()) != 1) {
    out.failure = transport_failure::out_of_memory;
    return out;
  }
  // A name is checked against the certificate and sent (SNI); an address
  // only checked, as SNI carries no addresses.
  const bool named =
      ip_literal(target.host, &address)
          ? f.X509_VERIFY_PARAM_set1_ip_asc(f.SSL_get0_param(ssl.get()), address.c_str()) == 1
          : f.SSL_set1_host(ssl.get(), target.host.c_str()) == 1 &&
                f.SSL_ctrl(ssl.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                           target.host.data()) == 1;
  if (!named) {
    out.failure = transport_failure::invalid_url;
    return out;
  }
  out.failure = handshake(f, ssl.get(), connection.get(), deadline);
  if (out.failure == transport_failure::none) out.failure = accepted(ssl.get());
  if (out.failure != transport_failure::none) return out;
  tls_stream stream(f, ssl.get(), connection.get());
  out.failure = exchange(stream, request_head(request, target, {}), request.body,
                         request.body_length, std::chrono::seconds(request.stall_timeout_s),
                         &out.answer);
  return out;
}

}  // namespace shipping
