#include "collector/http/tls_relay.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "collector/http/ready_events.h"

using steady = std::chrono::steady_clock;

namespace {

// What a relay holds of each direction at most.
constexpr size_t relay_buffer = 16 << 10;

}  // namespace

struct tls_relays::relay {
  int client = -1, library = -1;
  std::unique_ptr<tls_session> session;
  std::string inbound;   // from the client, for the library
  std::string outbound;  // from the library, for the client
  bool client_closed = false;   // the client sends no more
  bool library_shut = false;    // the library has been told so
  bool library_closed = false;  // the library's end sends no more
  bool wants_write = false, wants_read = false;  // what the session waits for
  bool ended = false;
  std::optional<steady::time_point> lingering;  // since the library's end closed
  // The events each socket is in the epoll set for; 0: not in it, so that
  // a socket that is closed or reset cannot wake the loop while the relay
  // waits for the other side.
  uint32_t client_events = 0, library_events = 0;
};

tls_relays::tls_relays(std::chrono::milliseconds linger)
    : linger_(linger), epoll_fd_(epoll_create1(EPOLL_CLOEXEC)) {}

tls_relays::~tls_relays() {
  for (relay& each : relays_) {
    if (!each.ended) end(each);
  }
  if (epoll_fd_ >= 0) close(epoll_fd_);
}

bool tls_relays::add(int client, std::unique_ptr<tls_session> session, int library_fd,
                     std::string ahead) {
  try {
    relays_.emplace_back();
  } catch (const std::bad_alloc&) {
    close(client);
    close(library_fd);
    return false;
  }
  relay& made = relays_.back();
  made.client = client;
  made.library = library_fd;
  made.session = std::move(session);
  made.inbound = std::move(ahead);
  pump(made);
  return true;
}

// The client's socket is shut as well as closed: the HTTP layer holds a
// descriptor of it too, until the library's connection closes.
void tls_relays::end(relay& each) {
  shutdown(each.client, SHUT_RDWR);
  close(each.client);  // which takes both out of the epoll set too
  close(each.library);
  each.ended = true;
}

// Moves what it can both ways until neither side takes or gives more.
void tls_relays::pump(relay& each) {
  char chunk[relay_buffer];
  for (bool moved = true; moved;) {
    moved = false;
    each.wants_write = each.wants_read = false;
    if (!each.client_closed && !each.library_closed && each.inbound.size() < relay_buffer) {
      size_t got = 0;
      switch (each.session->read(chunk, relay_buffer - each.inbound.size(), &got)) {
        case tls_session::step::done:
          each.inbound.append(chunk, got);
          moved = true;
          break;
        case tls_session::step::closed: each.client_closed = moved = true; break;
        case tls_session::step::failed: end(each); return;
        case tls_session::step::want_write: each.wants_write = true; break;
        case tls_session::step::want_read: break;
      }
    }
    if (!each.inbound.empty()) {
      ssize_t sent = send(each.library, each.inbound.data(), each.inbound.size(),
                          MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) {
        each.inbound.erase(0, static_cast<size_t>(sent));
        moved = true;
      } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        each.inbound.clear();  // the library reads no more
        each.client_closed = true;
      }
    }
    if (each.client_closed && each.inbound.empty() && !each.library_shut) {
      shutdown(each.library, SHUT_WR);
      each.library_shut = true;
    }
    if (!each.library_closed && each.outbound.size() < relay_buffer) {
      ssize_t got = recv(each.library, chunk, relay_buffer - each.outbound.size(), MSG_DONTWAIT);
      if (got > 0) {
        each.outbound.append(chunk, static_cast<size_t>(got));
        moved = true;
      } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        each.library_closed = moved = true;
      }
    }
    if (!each.outbound.empty()) {
      size_t put = 0;
      switch (each.session->write(each.outbound.data(), each.outbound.size(), &put)) {
        case tls_session::step::done:
          each.outbound.erase(0, put);
          moved = true;
          break;
        case tls_session::step::want_write: each.wants_write = true; break;
        case tls_session::step::want_read: each.wants_read = true; break;
        case tls_session::step::closed:
        case tls_session::step::failed: end(each); return;
      }
    }
  }
  if (each.library_closed && each.outbound.empty()) {
    each.session->close();
    end(each);
    return;
  }
  if (each.library_closed && !each.lingering) each.lingering = steady::now();
  watch(each);
}

void tls_relays::watch(relay& each) {
  auto set = [this, &each](int fd, uint32_t* registered, uint32_t wanted) {
    if (wanted == *registered) return;
    epoll_event event{wanted, {.ptr = &each}};
    int op = *registered == 0 ? EPOLL_CTL_ADD : wanted == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
    if (epoll_ctl(epoll_fd_, op, fd, &event) == 0) *registered = wanted;
  };
  bool reading = !each.client_closed && !each.library_closed &&
                 each.inbound.size() < relay_buffer;
  set(each.client, &each.client_events,
      (reading || each.wants_read ? EPOLLIN : 0u) | (each.wants_write ? EPOLLOUT : 0u));
  set(each.library, &each.library_events,
      (!each.library_closed && each.outbound.size() < relay_buffer ? EPOLLIN : 0u) |
          (!each.inbound.empty() ? EPOLLOUT : 0u));
}

void tls_relays::serve() {
  serve_ready_events(
      epoll_fd_,
      [this](void* data, uint32_t) {
        auto* each = static_cast<relay*>(data);
        if (!each->ended) pump(*each);
      },
      [this] { relays_.remove_if([](const relay& each) { return each.ended; }); });
}

void tls_relays::sweep(steady::time_point now) {
  for (relay& each : relays_) {
    if (!each.ended && each.lingering && now - *each.lingering > linger_) end(each);
  }
  relays_.remove_if([](const relay& each) { return each.ended; });
}
