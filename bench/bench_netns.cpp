// Runs a command in a user and network namespace of its own, with only the
// loopback interface, up: a server there may listen on port 80 without root,
// and nothing the benchmarks send can leave the machine or meet another
// program's server.
//
//   bench_netns COMMAND [ARG...]
#include <cstdio>
#include <cstring>
#include <string>

#include "support/private_network.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_netns COMMAND [ARG...]\n");
    return 2;
  }
  std::string error;
  if (!enter_private_network(&error)) {
    std::fprintf(stderr, "bench_netns: %s\n", error.c_str());
    return 1;
  }
  execvp(argv[1], argv + 1);
  std::fprintf(stderr, "bench_netns: %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}
