// The original standard error: the copy of the capture to it, on a thread
// of its own, and bounded writes to it.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>

#include "platform/posix/system.h"

namespace platform::posix {
namespace {

// A stream that takes nothing for this long is left behind...
constexpr int64_t stall_ms = 1000;
// ...and the exit waits no longer than this for it in all.
constexpr int64_t budget_ms = 5000;

int64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// A reader that has gone away is a failed write here, never the end of the
// process: SIGPIPE is held back for this thread and the one it raised
// taken away.
ssize_t write_without_sigpipe(int fd, const void* data, size_t size) {
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  ssize_t n = write(fd, data, size);
  int error = errno;
  if (n < 0 && error == EPIPE) {
    timespec zero = {0, 0};
    sigtimedwait(&pipe_only, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = error;
  return n;
}

struct echo_state {
  int capture = -1;  // its own descriptor of the capture, read by position
  int wake = -1;     // the exit's request to catch up and stop
  int changes = -1;  // inotify on the capture; without it the copy looks every 50 ms
  pid_t owner = 0;
  pthread_t thread{};
  uint64_t keep_head = 0, keep_tail = 0;
  // How far the copy has passed: copied, or skipped once the reader was
  // given up.
  std::atomic<uint64_t> copied{0};
  uint64_t released = 0;  // the end of the memory released so far
  bool copying = true;
  std::mutex mutex;
  std::condition_variable ended_changed;
  bool ended = false;
};

// Made once; never destroyed while the copy may run, since a copy left
// behind at exit still runs while the process's static objects go.
echo_state* echo = nullptr;

void close_echo(echo_state* e) {
  for (int fd : {e->capture, e->wake, e->changes})
    if (fd >= 0) close(fd);
  delete e;
}

// Writes to the original standard error, never more at once than a pipe
// with room takes without waiting, and waiting for room a stall's time at
// most: false once the reader is given up.
bool copy_out(echo_state* e, const char* data, size_t size) {
  const int fd = original_stderr();
  while (size > 0) {
    pollfd ready = {fd, POLLOUT, 0};
    int result = poll(&ready, 1, static_cast<int>(stall_ms));
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0 || (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
    ssize_t n = write_without_sigpipe(fd, data, std::min<size_t>(size, PIPE_BUF));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    e->copied += static_cast<uint64_t>(n);
  }
  return true;
}

uint64_t capture_size(const echo_state* e) {
  struct stat st;
  return fstat(e->capture, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Releases the memory of what the copy has passed, but the kept head and
// the tail below the capture's end.
void release_passed(echo_state* e) {
  const uint64_t size = capture_size(e);
  const uint64_t end = std::min(e->copied.load(), size > e->keep_tail ? size - e->keep_tail : 0);
  const uint64_t start = std::max(e->released, e->keep_head);
  if (end <= start) return;
  if (fallocate(e->capture, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(start),
                static_cast<off_t>(end - start)) == 0)
    e->released = end;
}

// Everything that has arrived, in order, or past it once the reader is
// given up.
void catch_up(echo_state* e, char* buffer, size_t capacity) {
  while (e->copying) {
    ssize_t n = pread(e->capture, buffer, capacity, static_cast<off_t>(e->copied.load()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    e->copying = copy_out(e, buffer, static_cast<size_t>(n));
  }
  e->copied = std::max(e->copied.load(), capture_size(e));
}

void* run_echo(void* argument) {
  auto* e = static_cast<echo_state*>(argument);
  char buffer[1 << 16];
  bool stopping = false;
  for (;;) {
    catch_up(e, buffer, sizeof buffer);
    release_passed(e);
    if (stopping) break;
    pollfd waits[2] = {{e->wake, POLLIN, 0}, {e->changes, POLLIN, 0}};
    int ready = poll(waits, e->changes >= 0 ? 2 : 1, e->changes >= 0 ? -1 : 50);
    if (ready < 0 && errno != EINTR) break;
    if ((waits[0].revents & POLLIN) != 0) stopping = true;  // one more pass to the end
    if (e->changes >= 0 && (waits[1].revents & POLLIN) != 0) {
      char events[4096];
      while (read(e->changes, events, sizeof events) > 0) {
      }
    }
  }
  std::lock_guard<std::mutex> lock(e->mutex);
  e->ended = true;
  e->ended_changed.notify_all();
  return nullptr;
}

}  // namespace

bool start_stderr_echo(file_handle capture, uint64_t keep_head, uint64_t keep_tail) {
  if (echo != nullptr) return false;
  auto* e = new (std::nothrow) echo_state;
  if (e == nullptr) return false;
  e->owner = getpid();
  e->keep_head = keep_head;
  e->keep_tail = keep_tail;
  // With no original standard error the copy only releases memory.
  e->copying = original_stderr() >= 0;
  e->capture = fcntl(capture, F_DUPFD_CLOEXEC, 3);
  e->wake = eventfd(0, EFD_CLOEXEC);
  if (e->capture < 0 || e->wake < 0) {
    close_echo(e);
    return false;
  }
  e->changes = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  std::string self = "/proc/self/fd/" + std::to_string(e->capture);
  if (e->changes >= 0 && inotify_add_watch(e->changes, self.c_str(), IN_MODIFY) < 0) {
    close(e->changes);
    e->changes = -1;
  }
  // Signals go to the process's other threads, never to the copy.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  int started = pthread_create(&e->thread, nullptr, run_echo, e);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (started != 0) {
    close_echo(e);
    return false;
  }
  echo = e;
  return true;
}

void finish_stderr_echo() {
  // A forked child has the state but not the thread.
  if (echo == nullptr || echo->owner != getpid()) return;
  uint64_t one = 1;
  while (write(echo->wake, &one, sizeof one) < 0 && errno == EINTR) {
  }
  bool ended;
  {
    std::unique_lock<std::mutex> lock(echo->mutex);
    const int64_t start = now_ms();
    int64_t progress_at = start;
    uint64_t seen = echo->copied;
    while (!echo->ended) {
      echo->ended_changed.wait_for(lock, std::chrono::milliseconds(50));
      int64_t now = now_ms();
      if (echo->copied != seen) {
        seen = echo->copied;
        progress_at = now;
      }
      if (now - progress_at >= stall_ms || now - start >= budget_ms) break;
    }
    ended = echo->ended;
  }
  if (ended) {
    pthread_join(echo->thread, nullptr);
    close_echo(echo);
    echo = nullptr;
  } else {
    // Left behind with its state, which it still uses.
    pthread_detach(echo->thread);
    echo->owner = 0;
  }
}

bool write_original_stderr(const void* data, uint32_t size) {
  static bool given_up = false;
  static int64_t waited_ms = 0;
  const int fd = original_stderr();
  if (fd < 0 || given_up) return false;
  auto* at = static_cast<const char*>(data);
  while (size > 0) {
    pollfd ready = {fd, POLLOUT, 0};
    const int64_t before = now_ms();
    int result = poll(&ready, 1, static_cast<int>(std::min(stall_ms, budget_ms - waited_ms)));
    waited_ms += now_ms() - before;
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0 || (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 ||
        waited_ms >= budget_ms) {
      given_up = true;
      return false;
    }
    // No more than a pipe with room takes in one write without waiting.
    ssize_t n = write_without_sigpipe(fd, at, std::min<uint32_t>(size, PIPE_BUF));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      given_up = true;
      return false;
    }
    at += n;
    size -= static_cast<uint32_t>(n);
  }
  return true;
}

}  // namespace platform::posix
