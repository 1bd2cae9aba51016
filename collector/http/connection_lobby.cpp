#include "collector/http/connection_lobby.h"

#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "collector/http/ready_events.h"
#include "collector/http/request_head.h"
#include "collector/http/socket_answer.h"

using steady = std::chrono::steady_clock;

namespace {

// Accepts in one turn at most, so that the library's connections are served
// between.
constexpr int accepts_per_turn = 256;

// Below this many bytes a head is looked at again at each new byte; past
// it, only once it has doubled (or at the sweep), so that a head trickled a
// byte at a time is not copied out whole for every byte.
constexpr size_t look_at_each_byte = 1024;

}  // namespace

connection_lobby::connection_lobby(const lobby_settings& settings, int listen_fd,
                                   enter_call enter, refusal_call refuse)
    : settings_(settings),
      listen_fd_(listen_fd),
      epoll_fd_(epoll_create1(EPOLL_CLOEXEC)),
      enter_(std::move(enter)),
      refuse_(std::move(refuse)),
      peeked_(settings.head_limit + 1) {
  if (epoll_fd_ >= 0 && listen_fd_ >= 0) {
    epoll_event event{EPOLLIN, {.ptr = nullptr}};
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &event) != 0) {
      close(epoll_fd_);
      epoll_fd_ = -1;
    }
  }
}

connection_lobby::~connection_lobby() {
  for (waiting& connection : waiting_) {
    if (!connection.gone) close(connection.fd);
  }
  if (listen_fd_ >= 0) close(listen_fd_);
  if (epoll_fd_ >= 0) close(epoll_fd_);
}

void connection_lobby::count(const client_address& client, int change) {
  total_ += change;
  if (settings_.trusted_proxy && client == *settings_.trusted_proxy) return;
  auto add = [change](std::unordered_map<std::string, unsigned>& counts, const std::string& key) {
    unsigned& n = counts[key];
    n += change;
    if (n == 0) counts.erase(key);
  };
  add(per_prefix_, client.prefix);
  add(per_address_, client.key);
}

connection_lobby::group connection_lobby::full_group(const client_address& client) const {
  auto at_limit = [](const std::unordered_map<std::string, unsigned>& counts,
                     const std::string& key, unsigned limit) {
    auto found = counts.find(key);
    return found != counts.end() && found->second >= limit;
  };
  bool exempt = settings_.trusted_proxy && client == *settings_.trusted_proxy;
  if (!exempt && at_limit(per_address_, client.key, settings_.max_per_address)) {
    return group::address;
  }
  if (!exempt && at_limit(per_prefix_, client.prefix, settings_.max_per_prefix)) {
    return group::prefix;
  }
  return total_ >= settings_.max_connections ? group::all : group::none;
}

connection_lobby::waiting* connection_lobby::stalest(group full, const client_address& client) {
  waiting* stalest = nullptr;
  for (waiting& connection : waiting_) {
    if (connection.gone || (full == group::address && !(connection.client == client)) ||
        (full == group::prefix && connection.client.prefix != client.prefix)) {
      continue;
    }
    if (stalest == nullptr || connection.progressed < stalest->progressed ||
        (connection.progressed == stalest->progressed && connection.seen < stalest->seen)) {
      stalest = &connection;
    }
  }
  return stalest;
}

void connection_lobby::drop(waiting& connection) {
  close(connection.fd);  // which takes it out of the epoll set too
  connection.gone = true;
  count(connection.client, -1);
}

void connection_lobby::forget_gone() {
  waiting_.remove_if([](const waiting& connection) { return connection.gone; });
}

void connection_lobby::admit(int fd, const sockaddr* peer, socklen_t size) {
  client_address client = address_of(peer, size);
  // At a limit, the connection here that has gone the longest without
  // progress, of those counted against it, makes room; the new one is
  // counted once it is in, so the limit holds.
  if (group full = full_group(client); full != group::none) {
    waiting* stale = stalest(full, client);
    if (stale == nullptr) {
      close(fd);
      return;
    }
    drop(*stale);
  }
  try {
    waiting_.emplace_back();
  } catch (const std::bad_alloc&) {
    close(fd);
    return;
  }
  waiting& connection = waiting_.back();
  connection.fd = fd;
  connection.client = std::move(client);
  size = std::min<socklen_t>(size, sizeof connection.peer);
  std::copy_n(reinterpret_cast<const char*>(peer), size,
              reinterpret_cast<char*>(&connection.peer));
  connection.peer_size = size;
  connection.opened = connection.progressed = steady::now();
  count(connection.client, +1);
  epoll_event event{EPOLLIN | EPOLLRDHUP, {.ptr = &connection}};
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) != 0) {
    drop(connection);
    return;
  }
  if (settings_.tls) {
    connection.tls = tls_session::start(*settings_.tls->get(), fd);
    connection.tls_events = event.events;
    if (!connection.tls) {
      drop(connection);
      return;
    }
  }
  // A client's head has mostly come by the time it is accepted.
  read_head(connection, 0);
}

void connection_lobby::accept_waiting() {
  for (int n = 0; n < accepts_per_turn; ++n) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &size,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      admit(fd, reinterpret_cast<sockaddr*>(&peer), size);
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    // Out of descriptors or memory: the listener would stay ready and the
    // loop spin, so it rests until the next sweep. A connection that failed
    // on its way in is just passed over.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      epoll_event event{0, {.ptr = nullptr}};
      listen_armed_ = epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, listen_fd_, &event) != 0;
      return;
    }
  }
}

void connection_lobby::watch(waiting& connection, bool armed) {
  if (connection.armed == armed) return;
  epoll_event event{EPOLLRDHUP | (armed ? EPOLLIN : 0u), {.ptr = &connection}};
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, connection.fd, &event) == 0) connection.armed = armed;
}

bool connection_lobby::settle(waiting& connection, std::string_view head) {
  head_check check = check_request_head(head, settings_.head_limit);
  if (check.result == head_check::whole) {
    connection.gone = true;  // counted until the library's connection closes
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, connection.fd, nullptr);
    lobby_arrival arrival;
    arrival.fd = connection.fd;
    arrival.peer = connection.peer;
    arrival.peer_size = connection.peer_size;
    if (connection.tls) {
      arrival.tls = std::move(connection.tls);
      arrival.ahead = std::move(connection.head);
    } else {
      int one = 1;
      setsockopt(connection.fd, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
    }
    enter_(std::move(arrival));
    return true;
  }
  if (check.result == head_check::refused) {
    http_response answer = refuse_(connection.client, check.status, check.reason);
    if (connection.tls) {
      std::string bytes = answer_bytes(answer);
      size_t put = 0;
      if (connection.tls->write(bytes.data(), bytes.size(), &put) == tls_session::step::done) {
        connection.tls->close();
      }
    } else {
      // What was looked at is taken off the socket first, so that a client
      // that sent nothing more sees the answer and an orderly close.
      (void)!recv(connection.fd, peeked_.data(), head.size(), MSG_DONTWAIT);
      answer_on_socket(connection.fd, answer);
    }
    drop(connection);
    return true;
  }
  connection.checked = head.size();
  return false;
}

// The handshake, then the plain head as it comes, read out of the session
// (a socket's low-water mark counts TLS records, not the head's bytes). A
// head is checked again only once it has doubled past its first KiB, or at
// the sweep, as for a plain connection.
void connection_lobby::read_tls_head(waiting& connection, uint32_t events) {
  tls_session& tls = *connection.tls;
  tls_session::step step = tls_session::step::done;
  if (!tls.handshaken()) {
    step = tls.handshake();
    if (step == tls_session::step::done) connection.progressed = steady::now();
  }
  const size_t room = settings_.head_limit + 1;
  while (step == tls_session::step::done && connection.head.size() < room) {
    size_t got = 0;
    step = tls.read(peeked_.data(), room - connection.head.size(), &got);
    if (got == 0) continue;
    connection.head.append(peeked_.data(), got);
    connection.seen = connection.head.size();
    connection.progressed = steady::now();
  }
  if (step == tls_session::step::failed || step == tls_session::step::closed) {
    drop(connection);
    return;
  }
  size_t size = connection.head.size();
  if (size > connection.checked &&
      (size < look_at_each_byte || size >= 2 * connection.checked || size == room) &&
      settle(connection, connection.head)) {
    return;
  }
  if ((events & EPOLLRDHUP) != 0 && step == tls_session::step::want_read) {
    drop(connection);  // its side is closed, and the head is not whole
    return;
  }
  uint32_t wanted = EPOLLRDHUP | (step == tls_session::step::want_write ? EPOLLOUT : EPOLLIN);
  if (wanted == connection.tls_events) return;
  epoll_event event{wanted, {.ptr = &connection}};
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, connection.fd, &event) == 0) {
    connection.tls_events = wanted;
  }
}

// Looks at everything the client has sent so far. A socket's readiness
// counts from its low-water mark, set just past what was seen, so the lobby
// is woken only by bytes it has not seen; where the mark does not count
// (a socket that is not TCP) a look that finds nothing new stops the waking
// until the sweep finds more queued.
void connection_lobby::read_head(waiting& connection, uint32_t events) {
  if (connection.tls) {
    read_tls_head(connection, events);
    return;
  }
  ssize_t got = recv(connection.fd, peeked_.data(), peeked_.size(), MSG_PEEK | MSG_DONTWAIT);
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
    drop(connection);  // closed, or reset, before its head was whole
    return;
  }
  if (got < 0) {
    if ((events & EPOLLRDHUP) != 0) drop(connection);
    return;
  }
  size_t size = static_cast<size_t>(got);
  if (settle(connection, {peeked_.data(), size})) return;
  if ((events & EPOLLRDHUP) != 0) {
    drop(connection);  // its side is closed, and the head is not whole
    return;
  }
  bool grew = size > connection.seen;
  if (grew) connection.progressed = steady::now();
  connection.seen = size;
  int mark = static_cast<int>(size < look_at_each_byte ? size + 1
                                                       : std::min(2 * size, peeked_.size()));
  setsockopt(connection.fd, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark);
  watch(connection, grew);
}

void connection_lobby::serve() {
  serve_ready_events(
      epoll_fd_,
      [this](void* data, uint32_t events) {
        auto* connection = static_cast<waiting*>(data);
        if (connection == nullptr) {
          accept_waiting();
        } else if (!connection->gone) {
          read_head(*connection, events);
        }
      },
      [this] { forget_gone(); });
}

void connection_lobby::sweep(steady::time_point now) {
  if (!listen_armed_) {
    epoll_event event{EPOLLIN, {.ptr = nullptr}};
    listen_armed_ = epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, listen_fd_, &event) == 0;
  }
  for (waiting& connection : waiting_) {
    if (connection.gone) continue;
    if (now - connection.opened > settings_.head_deadline) {
      drop(connection);
      continue;
    }
    if (connection.tls) {
      if (connection.head.size() > connection.checked) settle(connection, connection.head);
      continue;
    }
    int queued = 0;
    if (ioctl(connection.fd, FIONREAD, &queued) == 0 &&
        static_cast<size_t>(queued) > connection.seen) {
      read_head(connection, 0);
    }
  }
  forget_gone();
}

void connection_lobby::left(const client_address& client) { count(client, -1); }
