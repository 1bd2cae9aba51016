// The original standard error: the copy of the capture to it on a thread of
// its own, and bounded writes to it.
//
// A write to a pipe or a console waits for its reader, and Win32 bounds no
// wait of a synchronous handle that other processes share (making it
// non-blocking would change it for them too). So every write to the
// original standard error goes through one writer thread, and its caller
// waits for that thread's progress instead: a stream that takes nothing for
// a second is given up, and the writer is left in its write, with bytes of
// its own.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/win32/system.h"

#include <winioctl.h>

namespace platform::win32 {
namespace {

// A stream that takes nothing for this long is left behind...
constexpr DWORD stall_ms = 1000;
// ...and the exit waits no longer than this for it in all.
constexpr DWORD budget_ms = 5000;
// The most that one write to the stream carries, so that progress shows.
constexpr DWORD piece = 4096;

struct writer_state {
  std::mutex mutex;  // one caller at a time
  HANDLE request = nullptr, done = nullptr, thread = nullptr;
  char data[1 << 16];
  DWORD size = 0;
  std::atomic<uint64_t> progress{0};  // bytes written in all
  std::atomic<bool> failed{false};
  bool given_up = false;
};

// Made once and never destroyed: a writer left behind still uses it.
writer_state* writer = nullptr;

DWORD WINAPI run_writer(void* argument) {
  auto* w = static_cast<writer_state*>(argument);
  for (;;) {
    WaitForSingleObject(w->request, INFINITE);
    for (DWORD at = 0; at < w->size && !w->failed;) {
      DWORD n = 0;
      if (!WriteFile(original_stderr(), w->data + at, std::min(piece, w->size - at), &n,
                     nullptr) ||
          n == 0) {
        w->failed = true;
      }
      at += n;
      w->progress += n;
    }
    SetEvent(w->done);
  }
}

bool start_writer() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto* w = new writer_state;
    w->request = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    w->done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (w->request != nullptr && w->done != nullptr)
      w->thread = CreateThread(nullptr, 0, run_writer, w, 0, nullptr);
    if (w->thread == nullptr) w->given_up = true;
    writer = w;
  });
  return !writer->given_up;
}

// Writes `size` bytes through the writer, waiting while it progresses and,
// with `budget`, no longer than what is left of it (less what this waited).
// False, now and for every later call, once the stream is given up.
bool write_bounded(const char* data, size_t size, DWORD* budget) {
  HANDLE original = original_stderr();
  if (original == nullptr || original == INVALID_HANDLE_VALUE || !start_writer()) return false;
  writer_state* w = writer;
  std::lock_guard<std::mutex> lock(w->mutex);
  while (size > 0 && !w->given_up) {
    w->size = static_cast<DWORD>(std::min(size, sizeof w->data));
    std::memcpy(w->data, data, w->size);
    data += w->size;
    size -= w->size;
    SetEvent(w->request);
    uint64_t seen = w->progress;
    DWORD quiet = 0;
    for (;;) {
      const DWORD slice = budget != nullptr ? std::min<DWORD>(50, *budget) : 50;
      const ULONGLONG before = GetTickCount64();
      const bool finished = WaitForSingleObject(w->done, slice) == WAIT_OBJECT_0;
      // A wait that timed out took the slice; one that ended took what the clock says.
      const DWORD waited =
          finished ? static_cast<DWORD>(std::min<ULONGLONG>(GetTickCount64() - before, slice))
                   : slice;
      if (budget != nullptr) *budget -= waited;
      if (finished) break;
      quiet = w->progress != seen ? 0 : quiet + waited;
      seen = w->progress;
      if (quiet >= stall_ms || (budget != nullptr && *budget == 0)) {
        w->given_up = true;
        break;
      }
    }
    if (w->failed) w->given_up = true;
  }
  return !w->given_up;
}

struct echo_state {
  HANDLE capture = nullptr;  // its own handle of the capture, read by position
  HANDLE stop = nullptr;
  HANDLE thread = nullptr;
  file_handle source = INVALID_FILE;
  uint64_t keep_head = 0, keep_tail = 0;
  // How far the copy has passed: copied, or skipped once the stream was
  // given up.
  std::atomic<uint64_t> copied{0};
  uint64_t released = 0;  // the end of the room given back so far
  bool copying = true;
  bool releasing = true;  // until the file system refuses
  bool left_behind = false;
};

// Made once; a copy left behind at exit keeps it.
echo_state* echo = nullptr;

uint64_t capture_size(const echo_state* e) {
  LARGE_INTEGER size;
  return GetFileSizeEx(e->capture, &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
}

// Gives back the room of what the copy has passed, but the kept head and
// the tail below the capture's end: zeroed, and without its clusters in a
// sparse file.
void release_passed(echo_state* e) {
  if (!e->releasing) return;
  const uint64_t size = capture_size(e);
  const uint64_t end = std::min(e->copied.load(), size > e->keep_tail ? size - e->keep_tail : 0);
  const uint64_t start = std::max(e->released, e->keep_head);
  if (end <= start) return;
  FILE_ZERO_DATA_INFORMATION range;
  range.FileOffset.QuadPart = static_cast<LONGLONG>(start);
  range.BeyondFinalZero.QuadPart = static_cast<LONGLONG>(end);
  DWORD returned = 0;
  if (DeviceIoControl(e->capture, FSCTL_SET_ZERO_DATA, &range, sizeof range, nullptr, 0,
                      &returned, nullptr)) {
    e->released = end;
  } else {
    e->releasing = false;
  }
}

// Everything that has arrived, in order, or past it once the stream is
// given up.
void catch_up(echo_state* e, char* buffer, DWORD capacity) {
  while (e->copying) {
    OVERLAPPED at = {};
    const uint64_t from = e->copied;
    at.Offset = static_cast<DWORD>(from);
    at.OffsetHigh = static_cast<DWORD>(from >> 32);
    DWORD n = 0;
    if (!ReadFile(e->capture, buffer, capacity, &n, &at) || n == 0) return;
    e->copying = write_bounded(buffer, n, nullptr);
    e->copied = from + n;
  }
  e->copied = std::max(e->copied.load(), capture_size(e));
}

DWORD WINAPI run_echo(void* argument) {
  auto* e = static_cast<echo_state*>(argument);
  char buffer[1 << 16];
  for (bool stopping = false;;) {
    catch_up(e, buffer, sizeof buffer);
    release_passed(e);
    if (stopping) return 0;
    stopping = WaitForSingleObject(e->stop, 50) == WAIT_OBJECT_0;
  }
}

}  // namespace

bool start_stderr_echo(file_handle capture, uint64_t keep_head, uint64_t keep_tail) {
  if (echo != nullptr) return false;
  auto* e = new echo_state;
  e->source = capture;
  e->keep_head = keep_head;
  e->keep_tail = keep_tail;
  // With no original standard error the copy only gives room back.
  const HANDLE original = original_stderr();
  e->copying = original != nullptr && original != INVALID_HANDLE_VALUE;
  e->capture = ReOpenFile(handle_of(capture), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  e->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (e->capture != INVALID_HANDLE_VALUE && e->stop != nullptr)
    e->thread = CreateThread(nullptr, 0, run_echo, e, 0, nullptr);
  if (e->thread == nullptr) {
    if (e->capture != INVALID_HANDLE_VALUE) CloseHandle(e->capture);
    if (e->stop != nullptr) CloseHandle(e->stop);
    delete e;
    return false;
  }
  echo = e;
  return true;
}

void finish_stderr_echo() {
  if (echo == nullptr || echo->left_behind) return;
  settle_capture(echo->source);
  SetEvent(echo->stop);
  DWORD waited = 0, quiet = 0;
  uint64_t seen = echo->copied;
  while (WaitForSingleObject(echo->thread, 50) != WAIT_OBJECT_0) {
    waited += 50;
    quiet = echo->copied != seen ? 0 : quiet + 50;
    seen = echo->copied;
    if (quiet >= stall_ms || waited >= budget_ms) {
      echo->left_behind = true;  // with its state, which it still uses
      return;
    }
  }
  CloseHandle(echo->thread);
  CloseHandle(echo->stop);
  CloseHandle(echo->capture);
  delete echo;
  echo = nullptr;
}

bool write_original_stderr(const void* data, uint32_t size) {
  static DWORD budget = budget_ms;
  return write_bounded(static_cast<const char*>(data), size, &budget);
}

void add_stderr_echo_ops(ops_table* table) {
  table->start_stderr_echo = start_stderr_echo;
  table->finish_stderr_echo = finish_stderr_echo;
  table->write_original_stderr = write_original_stderr;
}

}  // namespace platform::win32
