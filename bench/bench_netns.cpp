// Runs a command in a user and network namespace of its own, with only the
// loopback interface, up: a server there may listen on port 80 without root,
// and nothing the benchmarks send can leave the machine or meet another
// program's server.
//
//   bench_netns COMMAND [ARG...]
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool write_text(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY);
  if (fd < 0) return false;
  bool done = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return done;
}

bool fail(const char* what) {
  std::fprintf(stderr, "bench_netns: %s: %s\n", what, std::strerror(errno));
  return false;
}

bool enter_private_network() {
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return fail("cannot make the namespaces");
  if (!write_text("/proc/self/setgroups", "deny") ||
      !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
    return fail("cannot map the user");
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return fail("cannot open a socket");
  ifreq lo{};
  std::strcpy(lo.ifr_name, "lo");
  bool up = ioctl(fd, SIOCGIFFLAGS, &lo) == 0;
  lo.ifr_flags |= IFF_UP;
  up = up && ioctl(fd, SIOCSIFFLAGS, &lo) == 0;
  close(fd);
  return up || fail("cannot bring lo up");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_netns COMMAND [ARG...]\n");
    return 2;
  }
  if (!enter_private_network()) return 1;
  // A proxy from the environment would stand between the uploads and the
  // server under test.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"})
    unsetenv(name);
  execvp(argv[1], argv + 1);
  fail(argv[1]);
  return 127;
}
