// Runs a command as a child and prints its peak resident set size, from the
// resource usage that wait4 gives for it.
//
//   bench_rss COMMAND [ARG...]
//
// prints {"maxrss_bytes": N, "exit_code": C}. The child is forked from this
// small program, not from the benchmark's Python: a child's peak includes
// the memory it shared with its parent before exec, which would be the
// interpreter's whole heap.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_rss COMMAND [ARG...]\n");
    return 2;
  }
  pid_t child = fork();
  if (child < 0) {
    std::perror("bench_rss: fork");
    return 1;
  }
  if (child == 0) {
    execvp(argv[1], argv + 1);
    std::perror("bench_rss: exec");
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) {
    std::perror("bench_rss: wait4");
    return 1;
  }
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Linux gives ru_maxrss in KiB.
  std::printf("{\"maxrss_bytes\": %ld, \"exit_code\": %d}\n", usage.ru_maxrss * 1024L, code);
  return 0;
}
