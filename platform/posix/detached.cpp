// Detached processes and sealed blocks. The started process makes a
// session of its own and runs the executable; it is the starter's child
// until the starter ends, which a starter does at once (it is an exit),
// and then the system's. Between the fork and the exec it calls only what a
// forked child of a process of many threads may call, and, since it
// borrows the starter's memory, changes nothing of it but its own frames. A
// sealed block is a memory file of a fixed name, sealed against every
// change; the check asks the system for its name and its seals.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <linux/close_range.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/detached.h"
#include "platform/posix/scoped_fd.h"
#include "platform/posix/system.h"
#include "platform/utf.h"

namespace platform::posix {
namespace {

constexpr char block_name[] = "launcher-sealed-block";
constexpr int block_seals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

// The started process before its exec runs on a stack that the sanitizers'
// run-time does not know: nothing of it is instrumented (its calls of
// functions that never return would have the run-time clear that stack).
#define BEFORE_EXEC __attribute__((no_sanitize("address", "undefined")))

// Tells the starter through `report` why a child stops, and ends it.
[[noreturn]] BEFORE_EXEC void fail_child(int report, int error) {
  ssize_t written = write(report, &error, sizeof error);
  static_cast<void>(written);
  _exit(127);
}

// In the process to be started: its signals, descriptors and folder, then
// the executable.
[[noreturn]] BEFORE_EXEC void run_detached(const detached_start& start, int report) {
  // Every signal is blocked (by the starter) until the exec: a handler of
  // the starter's that ran here would run on the starter's memory. Those
  // handlers go first, so that none runs once the signals are let through.
  struct sigaction plain = {};
  sigemptyset(&plain.sa_mask);
  for (int number = 1; number < NSIG; ++number) {
    struct sigaction current;
    if (sigaction(number, nullptr, &current) != 0) continue;
    bool caught = (current.sa_flags & SA_SIGINFO) != 0 ||
                  (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
    plain.sa_handler = number == SIGHUP ? SIG_IGN : SIG_DFL;
    if (caught || number == SIGHUP) sigaction(number, &plain, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0) fail_child(report, errno);
  // Everything is first moved above the numbers that the process is to
  // find, so that no move overwrites a descriptor still to be moved.
  int top = 2;
  for (size_t i = 0; i < start.handle_count; ++i) top = std::max(top, start.handles[i].number);
  report = fcntl(report, F_DUPFD_CLOEXEC, top + 1);
  if (report < 0) _exit(127);
  int moved[MAX_INHERITED_HANDLES];
  for (size_t i = 0; i < start.handle_count; ++i) {
    moved[i] = fcntl(static_cast<int>(start.handles[i].handle), F_DUPFD_CLOEXEC, top + 1);
    if (moved[i] < 0) fail_child(report, errno);
  }
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0 || (null = fcntl(null, F_DUPFD_CLOEXEC, top + 1)) < 0) fail_child(report, errno);
  for (int fd = 0; fd <= 2; ++fd) {
    if (dup2(null, fd) < 0) fail_child(report, errno);
  }
  for (size_t i = 0; i < start.handle_count; ++i) {
    if (dup2(moved[i], start.handles[i].number) < 0) fail_child(report, errno);
  }
  // Whatever else is open (a descriptor that the hosted application left
  // inheritable, a pipe to the product's reader) closes at the exec.
  for (int fd = 3; fd <= top; ++fd) {
    bool kept = false;
    for (size_t i = 0; i < start.handle_count; ++i) kept = kept || start.handles[i].number == fd;
    if (!kept) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  if (close_range(static_cast<unsigned>(top) + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0 || chdir("/") != 0)
    fail_child(report, errno);
  execve(start.path, start.argv, start.envp);
  fail_child(report, errno);
}

// What the started process runs first, on a stack of its own.
struct child_start {
  const detached_start* start;
  int report;
};

BEFORE_EXEC int run_child(void* argument) {
  const auto* child = static_cast<const child_start*>(argument);
  if (setsid() < 0) fail_child(child->report, errno);
  run_detached(*child->start, child->report);
}

// The started process's stack until its exec. Made ahead, so that a start
// from a fatal signal's handler allocates nothing; one start at a time.
alignas(64) char child_stack[256 * 1024];
std::atomic<bool> child_stack_taken{false};

}  // namespace

error_code start_detached(const detached_start& start) {
  if (start.handle_count > MAX_INHERITED_HANDLES) return ERROR_INVALID_PARAMETER;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return error_from_errno(errno);
  scoped_fd reading(ends[0]), writing(ends[1]);
  // As vfork: the child borrows this process's memory until it runs the
  // executable, so that no page table of this process (which holds a whole
  // interpreter) is copied, and the starter waits for the exec and no
  // longer; but on a stack of its own, so that nothing of the starter's
  // frames is changed, whatever stack the starter runs on (a signal
  // handler's alternate one included, which the sanitizers' vfork cannot
  // take).
  if (child_stack_taken.exchange(true)) return ERROR_SHARING_VIOLATION;
  child_start child_args = {&start, writing.get()};
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pid_t child = clone(run_child, child_stack + sizeof child_stack, CLONE_VM | CLONE_VFORK | SIGCHLD,
                      &child_args);
  const int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  child_stack_taken = false;
  if (child < 0) return error_from_errno(fork_error);
  writing = scoped_fd();
  // The pipe ends once the started process runs the executable (its copy of
  // the writing end closes at the exec), or says why not.
  int error = 0;
  ssize_t n;
  do n = read(reading.get(), &error, sizeof error);
  while (n < 0 && errno == EINTR);
  const int read_error = errno;
  if (n < 0) return error_from_errno(read_error);
  if (n == 0) return ERROR_SUCCESS;
  int status;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return error_from_errno(n == sizeof error ? error : EIO);
}

error_code make_sealed_block(const void* data, uint32_t size, file_handle* out) {
  *out = INVALID_FILE;
  scoped_fd block(memfd_create(block_name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (block.get() < 0) return error_from_errno(errno);
  error_code error = write_file(block.get(), data, size, nullptr);
  if (error != ERROR_SUCCESS) return error;
  if (fcntl(block.get(), F_ADD_SEALS, block_seals) != 0) return error_from_errno(errno);
  *out = block.release();
  return ERROR_SUCCESS;
}

error_code read_sealed_block(file_handle handle, void* data, uint32_t capacity, uint32_t* size) {
  const int fd = static_cast<int>(handle);
  char link[64], target[sizeof block_name + 32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n < 0) return ERROR_INVALID_DATA;
  target[n] = 0;
  char expected[sizeof target];
  std::snprintf(expected, sizeof expected, "/memfd:%s (deleted)", block_name);
  int seals = fcntl(fd, F_GET_SEALS);
  if (std::strcmp(target, expected) != 0 || seals < 0 || (seals & block_seals) != block_seals)
    return ERROR_INVALID_DATA;
  uint64_t length = 0;
  error_code error = file_size(handle, &length);
  if (error != ERROR_SUCCESS) return error;
  if (length > capacity) return ERROR_INSUFFICIENT_BUFFER;
  auto wanted = static_cast<uint32_t>(length);
  uint32_t got = 0;
  while (got < wanted) {
    ssize_t part = pread(fd, static_cast<char*>(data) + got, wanted - got, got);
    if (part < 0 && errno == EINTR) continue;
    if (part <= 0) return part < 0 ? error_from_errno(errno) : ERROR_HANDLE_EOF;
    got += static_cast<uint32_t>(part);
  }
  *size = wanted;
  return ERROR_SUCCESS;
}

}  // namespace platform::posix
