// Test and benchmark support: a user namespace (in which this process is
// root) and a network namespace of this process's own, with only the
// loopback interface, up. A server there may listen on port 80 without
// root, and nothing sent there can leave the machine or meet another
// program's server. Never falls back to the machine's own network.
#pragma once
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/user_namespace.h"

namespace private_network_detail {

inline bool fail(std::string* error, const char* what) {
  *error = std::string(what) + ": " + std::strerror(errno);
  return false;
}

}  // namespace private_network_detail

// Moves this process into the namespaces and clears the proxy variables,
// which would stand between a request and the server under test. False,
// with the reason in `error`, when any step fails.
inline bool enter_private_network(std::string* error) {
  using private_network_detail::fail;
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
    return fail(error, "cannot make a private network namespace");
  if (!map_user_as_root(uid, gid)) return fail(error, "cannot map the user");
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return fail(error, "cannot open a socket");
  ifreq lo{};
  std::strcpy(lo.ifr_name, "lo");
  bool up = ioctl(fd, SIOCGIFFLAGS, &lo) == 0;
  lo.ifr_flags |= IFF_UP;
  up = up && ioctl(fd, SIOCSIFFLAGS, &lo) == 0;
  int saved = errno;
  close(fd);
  errno = saved;
  if (!up) return fail(error, "cannot bring lo up");
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"})
    unsetenv(name);
  return true;
}
