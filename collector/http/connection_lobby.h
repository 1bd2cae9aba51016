// Where a connection waits from its accept until its request head is whole:
// the head is looked at in the socket (peeked, not read), checked byte by
// byte (request_head.h), and only then is the connection handed to the HTTP
// library, which reads the same bytes. A client that trickles its head, or
// sends none, costs a socket and an entry here, never the library's memory.
//
// It also keeps the limits on connections open at once: in all, per client
// network (/24, /64) and per client address, counting those handed over
// until they close. At a limit, the connection waiting here that has gone
// the longest without progress on its head (its last new byte, or its
// accept when it has sent none, the longest ago; the one with fewer bytes
// of those) is closed so that the new one may come in; only when every
// connection counted against that limit is past its head is the new one
// closed instead. A client that sends its head at once is therefore served
// however many others trickle, sit idle or reconnect when cut: its own
// last progress is the most recent there is. (Counting bytes alone would
// not do: every connection just accepted, a good client's before its head
// has come too, has sent none.)
//
// On a TLS listener the bytes in the socket are the TLS records, so the
// lobby makes the handshake itself and reads the plain head out of the
// session, into a buffer of the connection's own (at most the head's
// limit), and checks that: the handshake counts toward the head's deadline,
// and a connection that never finishes it waits here as one that sends no
// head does. The head, and whatever followed it, is handed over with the
// session, for the relay (tls_relay.h) to give to the library first.
#pragma once
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "collector/http/client_address.h"
#include "collector/http/http_message.h"
#include "collector/http/reloadable.h"
#include "collector/http/tls_identity.h"
#include "collector/http/tls_session.h"

struct lobby_settings {
  size_t head_limit = 32 << 10;  // the request line and headers together
  unsigned max_connections = 1024;
  unsigned max_per_prefix = 256;
  unsigned max_per_address = 128;
  std::chrono::milliseconds head_deadline{10'000};  // from accept to the end of the head
  // Connections from this address are counted only in all (a front proxy
  // carries many clients).
  std::optional<client_address> trusted_proxy;
  // Set: every connection is TLS, with the identity in force at its accept.
  std::shared_ptr<const reloadable<tls_identity>> tls;
};

// A connection whose head is whole and passed.
struct lobby_arrival {
  int fd = -1;  // its socket, taken over
  sockaddr_storage peer{};
  socklen_t peer_size = 0;
  // Over TLS: the session, and the plain bytes read from it so far.
  std::unique_ptr<tls_session> tls;
  std::string ahead;
};

class connection_lobby {
 public:
  using enter_call = std::function<void(lobby_arrival arrival)>;
  // The answer to a head that is refused, written before the close.
  using refusal_call =
      std::function<http_response(const client_address& client, int status, const std::string&)>;

  // `listen_fd` (taken over) is accepted from; -1 for none.
  connection_lobby(const lobby_settings& settings, int listen_fd, enter_call enter,
                   refusal_call refuse);
  ~connection_lobby();  // closes the listening socket and every connection still here
  connection_lobby(const connection_lobby&) = delete;
  connection_lobby& operator=(const connection_lobby&) = delete;

  // Readable when there is something to serve; -1 when the lobby could not
  // be made.
  int wait_fd() const { return epoll_fd_; }

  // A connected socket (taken over), as if accepted from `peer`.
  void admit(int fd, const sockaddr* peer, socklen_t size);
  // Accepts the connections that wait and looks at the heads that grew.
  void serve();
  // Closes what is past the head's deadline, and looks again at heads that
  // grew without waking the lobby (see read_head).
  void sweep(std::chrono::steady_clock::time_point now);
  // A connection that was handed over has closed.
  void left(const client_address& client);

 private:
  struct waiting {
    int fd = -1;
    client_address client;
    sockaddr_storage peer{};
    socklen_t peer_size = 0;
    std::chrono::steady_clock::time_point opened;
    std::chrono::steady_clock::time_point progressed;  // when the head last grew
    size_t seen = 0;     // bytes of the head so far
    bool armed = true;   // woken by new bytes (else only by the sweep)
    bool gone = false;   // closed or handed over; erased after the turn
    std::unique_ptr<tls_session> tls;  // over TLS: its session,
    std::string head;                  // and the plain bytes read from it,
    size_t checked = 0;                // of which so many were checked
    uint32_t tls_events = 0;           // the events it waits for
  };
  enum class group { none, address, prefix, all };

  void accept_waiting();
  void read_head(waiting& connection, uint32_t events);
  void read_tls_head(waiting& connection, uint32_t events);
  // What to do with the head so far: hand the connection over, refuse it,
  // or wait; true when it is no longer waiting.
  bool settle(waiting& connection, std::string_view head);
  void watch(waiting& connection, bool armed);
  group full_group(const client_address& client) const;
  waiting* stalest(group full, const client_address& client);
  void count(const client_address& client, int change);
  void drop(waiting& connection);
  void forget_gone();

  const lobby_settings settings_;
  int listen_fd_;
  bool listen_armed_ = true;
  int epoll_fd_;
  enter_call enter_;
  refusal_call refuse_;
  std::list<waiting> waiting_;
  std::vector<char> peeked_;
  unsigned total_ = 0;
  std::unordered_map<std::string, unsigned> per_prefix_, per_address_;
};
