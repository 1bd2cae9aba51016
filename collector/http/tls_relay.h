// Where a TLS connection goes once the lobby has its head: the HTTP library
// is given one end of a socket pair, as if it were the client's socket, and
// the relay moves the bytes between the other end and the client's TLS, so
// that the library, the lobby's checks and every limit of the HTTP layer see
// plain HTTP. Each relay holds at most one buffer of each direction; when
// one is full it stops reading that side, and the side that is slow then
// waits in its socket's own buffers, where the layer's deadlines and rates
// see it as they see a plain connection.
//
// A relay ends when the library's end is closed and its answer has gone to
// the client, or the client's side closes or fails; the library's end then
// sees the close. An answer that the client does not take is given up
// after `linger`.
#pragma once
#include <chrono>
#include <list>
#include <memory>
#include <string>

#include "collector/http/tls_session.h"

class tls_relays {
 public:
  explicit tls_relays(std::chrono::milliseconds linger);
  ~tls_relays();  // closes every relay's sockets
  tls_relays(const tls_relays&) = delete;
  tls_relays& operator=(const tls_relays&) = delete;

  // Readable when there is something to move; -1 when it could not be made.
  int wait_fd() const { return epoll_fd_; }

  // Relays `client` (its TLS in `session`, its socket taken over) with the
  // library's `library_fd` (the other end of the pair; taken over), the
  // `ahead` bytes already read from the client going first. False when it
  // cannot: both sockets are then closed.
  bool add(int client, std::unique_ptr<tls_session> session, int library_fd, std::string ahead);
  void serve();
  // Ends the relays whose answers have lingered past `linger`.
  void sweep(std::chrono::steady_clock::time_point now);

 private:
  struct relay;
  void pump(relay& each);
  void watch(relay& each);
  void end(relay& each);

  const std::chrono::milliseconds linger_;
  int epoll_fd_;
  std::list<relay> relays_;
};
