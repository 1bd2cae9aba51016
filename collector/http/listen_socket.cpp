/*
 * Resolves a host and port with getaddrinfo and returns a non-blocking, close-on-exec stream
 * socket listening on the first result that can be bound; both failure messages name the address
 * through address_text.
 */
#include "collector/http/listen_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string address_text(const std::string& host, int port) {
  // A host name or IPv4 address holds no colon, so "::1" with port 80 gives "[::1]:80", while
  // "localhost" gives "localhost:80".
  bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

int open_listen_socket(const std::string& host, int port, int backlog, int* bound_port,
                       std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int code = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (code != 0) {
    *error = "cannot listen on " + address_text(host, port) + ": " + gai_strerror(code);
    return -1;
  }
  // `cause` keeps errno from the latest failed attempt, because close and freeaddrinfo may
  // overwrite it before the message is built.
  int fd = -1, cause = 0;
  for (addrinfo* at = found; at != nullptr && fd < 0; at = at->ai_next) {
    fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol);
    if (fd < 0) {
      cause = errno;
      continue;
    }
    // A restarted collector binds its port again at once, though the last
    // one's connections linger in TIME_WAIT.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, at->ai_addr, at->ai_addrlen) != 0 || listen(fd, backlog) != 0) {
      cause = errno;
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) {
    *error = "cannot listen on " + address_text(host, port) + ": " + std::strerror(cause);
    return -1;
  }
  // For port 0 the kernel picks the number, so it is read back from the socket; sockaddr_storage
  // has room for either family.
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
  *bound_port = ntohs(bound.ss_family == AF_INET6
                          ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                          : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return fd;
}
