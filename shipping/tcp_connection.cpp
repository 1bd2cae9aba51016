/*
 * Opens a TCP connection for a route and moves bytes over it. connect_route resolves the host,
 * tries the addresses in order and hands over the first socket that connects; its user then waits
 * with wait_for and reads or writes through socket_stream, which borrows the descriptor and does
 * not close it. A stream call reports the bytes moved, a wish to be tried again, or a failure
 * translated from errno.
 */
#include "shipping/tcp_connection.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace shipping {
namespace {

using platform::posix::scoped_fd;

// getaddrinfo's list, released when its holder goes.
class address_list {
 public:
  address_list() = default;
  address_list(const address_list&) = delete;
  address_list& operator=(const address_list&) = delete;
  ~address_list() {
    if (first_ != nullptr) freeaddrinfo(first_);
  }
  addrinfo** out() { return &first_; }
  const addrinfo* first() const { return first_; }

 private:
  addrinfo* first_ = nullptr;
};

int milliseconds_until(steady::time_point deadline) {
  // Rounded up, so that 0.4 ms left waits 1 ms instead of giving up early; a passed deadline
  // becomes 0, since a negative time would make poll wait without end.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

transport_failure resolve(const http_route& route, address_list* addresses) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  int result = getaddrinfo(route.host.c_str(), route.port.c_str(), &hints, addresses->out());
  if (result == 0) return transport_failure::none;
  return result == EAI_MEMORY ? transport_failure::out_of_memory
                              : transport_failure::name_not_resolved;
}

// Each try has an equal share of the time left, so that an address that
// never answers leaves time for the next one.
transport_failure connect_any(const addrinfo* addresses, uint32_t timeout_ms, scoped_fd* connection) {
  steady::time_point deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
  size_t left = 0;
  for (const addrinfo* a = addresses; a != nullptr; a = a->ai_next) ++left;
  bool timed_out = false;
  for (const addrinfo* a = addresses; a != nullptr; a = a->ai_next, --left) {
    scoped_fd attempt(
        socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
    if (attempt.get() < 0) continue;
    if (connect(attempt.get(), a->ai_addr, a->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) continue;
      // `left` counts this address too, so it is at least 1. With three addresses and 3000 ms the
      // first may take 1000 ms; if it is refused at once, the second may take about 1500 ms.
      if (wait_for(attempt.get(), POLLOUT, steady::now() + (deadline - steady::now()) / left) == 0) {
        timed_out = true;
        continue;
      }
      int error = 0;
      socklen_t size = sizeof error;
      // Writability only says that the attempt has ended; SO_ERROR says whether it succeeded.
      if (getsockopt(attempt.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
        timed_out = timed_out || error == ETIMEDOUT;
        continue;
      }
    }
    // The head and the body leave in as few writes as they fit in; nothing
    // is gained by holding back the last small piece.
    int on = 1;
    setsockopt(attempt.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    *connection = std::move(attempt);
    return transport_failure::none;
  }
  // One address that timed out decides the result, even if others were refused; an empty list
  // gives cannot_connect.
  return timed_out ? transport_failure::timeout : transport_failure::cannot_connect;
}

}  // namespace

short wait_for(int fd, short wanted, steady::time_point deadline) {
  for (;;) {
    pollfd waiting{fd, wanted, 0};
    int ready = poll(&waiting, 1, milliseconds_until(deadline));
    if (ready > 0) return waiting.revents;
    // After a signal the time left is worked out anew from the fixed deadline, so interruptions do
    // not lengthen the wait. Any other poll error looks like a time-out to the caller.
    if (ready == 0 || errno != EINTR) return 0;
  }
}

transport_failure failure_from_socket(int error) {
  switch (error) {
    case ECONNRESET: return transport_failure::connection_reset;
    case ETIMEDOUT: return transport_failure::timeout;
    case ENOMEM:
    case ENOBUFS: return transport_failure::out_of_memory;
    default: return transport_failure::connection_aborted;
  }
}

namespace {

stream_step step_of(int error) {
  if (error == EINTR || error == EAGAIN) return {.again = true};
  return {.failure = failure_from_socket(error)};
}

}  // namespace

stream_step socket_stream::receive(char* into, size_t size) {
  ssize_t got = recv(fd_, into, size, 0);
  // Zero bytes for a non-zero size means that the peer has closed its side; it is passed on as no
  // failure, for the caller to judge.
  if (got >= 0) return {.bytes = static_cast<size_t>(got)};
  return step_of(errno);
}

stream_step socket_stream::send(const iovec (&parts)[2]) {
  msghdr message{};
  message.msg_iov = const_cast<iovec*>(parts);
  message.msg_iovlen = 2;
  // May take only part of the data, so the caller must advance by `bytes`. MSG_NOSIGNAL turns a
  // closed peer into EPIPE, reported as connection_aborted, instead of a SIGPIPE.
  ssize_t sent = sendmsg(fd_, &message, MSG_NOSIGNAL);
  if (sent >= 0) return {.bytes = static_cast<size_t>(sent)};
  return step_of(errno);
}

transport_failure connect_route(const http_route& route, uint32_t timeout_ms,
                                scoped_fd* connection) {
  address_list addresses;
  transport_failure failure = resolve(route, &addresses);
  if (failure != transport_failure::none) return failure;
  return connect_any(addresses.first(), timeout_ms, connection);
}

}  // namespace shipping
