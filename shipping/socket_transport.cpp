// The POST over a plain socket: one connection per request, nothing kept
// between requests. The request goes out as its head and the body; of the
// answer only the final head (after any interim 1xx answers) and the first
// bytes of its body are read, within bounds of size and time, and then the
// connection is closed: an answer that is slow, endless or cut short cannot
// hold the caller.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "platform/posix/scoped_fd.h"
#include "shipping/http_answer.h"
#include "shipping/proxy_route.h"
#include "shipping/request_text.h"
#include "shipping/socket_transport.h"

namespace shipping {
namespace {

using platform::posix::scoped_fd;

using steady = std::chrono::steady_clock;

// The head as the launcher has always sent it: the request line (its
// target in absolute form through a proxy), Host, the proxy's lines, the
// agent and Accept, then the caller's lines.
std::string request_head(const http_request& request, const std::string& host,
                         const std::string& path, const http_route& route) {
  std::string head = "POST ";
  if (route.through_proxy) head += "http://" + host;
  head += path + " HTTP/1.1\r\nHost: " + host + "\r\n";
  if (!route.proxy_authorization.empty()) {
    head += "Proxy-Authorization: " + route.proxy_authorization + "\r\n";
  }
  head += std::string("User-Agent: ") + request.user_agent + "\r\nAccept: */*\r\n";
  if (route.through_proxy) head += "Proxy-Connection: Keep-Alive\r\n";
  for (const std::string& line : request.headers) head += line + "\r\n";
  return head + "\r\n";
}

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
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

// The events of `wanted` (and errors) that came on `fd` before `deadline`;
// 0 when none came in time.
short wait_for(int fd, short wanted, steady::time_point deadline) {
  for (;;) {
    pollfd waiting{fd, wanted, 0};
    int ready = poll(&waiting, 1, milliseconds_until(deadline));
    if (ready > 0) return waiting.revents;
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

// Tries each address in turn until one takes the connection, within
// `timeout_ms` in all. Each try has an equal share of the time left, so
// that an address that never answers leaves time for the next one.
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
      if (wait_for(attempt.get(), POLLOUT, steady::now() + (deadline - steady::now()) / left) == 0) {
        timed_out = true;
        continue;
      }
      int error = 0;
      socklen_t size = sizeof error;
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
  return timed_out ? transport_failure::timeout : transport_failure::cannot_connect;
}

void consume(iovec (&parts)[2], size_t sent) {
  for (iovec& part : parts) {
    size_t used = std::min(part.iov_len, sent);
    part.iov_base = static_cast<char*>(part.iov_base) + used;
    part.iov_len -= used;
    sent -= used;
  }
}

// Sends the head and the body and reads the final answer's head and the
// first bytes of its body (parse_answer). The answer is watched for while
// sending: a server may answer before it has read the whole body, and then
// the sending stops, the answer saying that the request was not sent whole.
// A transfer that moves no byte for `stall` fails; once everything is sent,
// the status line must come within that time, and once the status line has
// come, the rest of the head too, so that a server that trickles its answer
// cannot hold the caller either. What came of the body by then stands, and
// so does an answer that ends or breaks after its status line, for what
// came of it.
transport_failure exchange(int connection, const std::string& head, const void* body,
                           size_t length, std::chrono::seconds stall, http_answer* answer) {
  iovec parts[2] = {{const_cast<char*>(head.data()), head.size()},
                    {const_cast<void*>(body), length}};
  size_t unsent = head.size() + length;
  std::string text;
  answer_state state = answer_state::incomplete;
  steady::time_point deadline = steady::now() + stall;
  for (;;) {
    bool answered = state != answer_state::incomplete;  // the final status line has come
    bool sending = unsent > 0 && !answered;
    short ready = wait_for(connection, sending ? POLLIN | POLLOUT : POLLIN, deadline);
    if (ready == 0) {
      return state == answer_state::head ? transport_failure::none : transport_failure::timeout;
    }
    if ((ready & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char chunk[4096];
      ssize_t got = recv(connection, chunk, std::min(sizeof chunk, answer_limit - text.size()), 0);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0 && answered) return transport_failure::none;
      if (got < 0) return failure_from_socket(errno);
      if (got == 0) return transport_failure::connection_aborted;
      text.append(chunk, static_cast<size_t>(got));
      state = parse_answer(text, answer);
      if (state == answer_state::invalid) return transport_failure::invalid_response;
      if (!answered && state != answer_state::incomplete) {
        answer->sent_whole = unsent == 0;
        deadline = steady::now() + stall;
      } else if (sending) {
        deadline = steady::now() + stall;
      }
      if (state == answer_state::whole) return transport_failure::none;
      // No more is read: what came of a head stands, and a status line
      // that has not come is not HTTP.
      if (text.size() >= answer_limit) {
        return state == answer_state::incomplete ? transport_failure::invalid_response
                                                 : transport_failure::none;
      }
      continue;
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    ssize_t sent = sendmsg(connection, &message, MSG_NOSIGNAL);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (sent < 0) return failure_from_socket(errno);
    consume(parts, static_cast<size_t>(sent));
    unsent -= static_cast<size_t>(sent);
    deadline = steady::now() + stall;
  }
}

}  // namespace

transport_result socket_transport::post(const http_request& request) {
  transport_result out;
  std::string host, path;
  out.failure = checked_request(request, &host, &path);
  if (out.failure != transport_failure::none) return out;

  http_route route;
  out.failure = route_for(host, &route);
  address_list addresses;
  if (out.failure == transport_failure::none) out.failure = resolve(route, &addresses);
  scoped_fd connection;
  if (out.failure == transport_failure::none) {
    out.failure = connect_any(addresses.first(), request.connect_timeout_ms, &connection);
  }
  if (out.failure == transport_failure::none) {
    out.failure =
        exchange(connection.get(), request_head(request, host, path, route), request.body,
                 request.body_length, std::chrono::seconds(request.stall_timeout_s), &out.answer);
  }
  return out;
}

}  // namespace shipping
