// The original standard error: a copy of the capture to a console on a
// thread of its own, and writes to any other stream that stop for good at
// the first failure.

#include "platform/win32/system.h"

namespace platform::win32 {
namespace {

// The exit waits no longer than this for the copy to catch up.
constexpr DWORD budget_ms = 5000;

struct echo_state {
  HANDLE capture = nullptr;  // its own handle of the capture, with its own position
  HANDLE stop = nullptr;
  HANDLE thread = nullptr;
  file_handle source = INVALID_FILE;
};

// Made once; a copy left behind at exit keeps it.
echo_state* echo = nullptr;

// Copies what the capture holds beyond what was copied; false once the
// console is gone.
bool copy_available(echo_state* e) {
  char buffer[1 << 16];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(e->capture, buffer, sizeof buffer, &n, nullptr) || n == 0) return true;
    DWORD written = 0;
    for (DWORD at = 0; at < n; at += written) {
      if (!WriteFile(original_stderr(), buffer + at, n - at, &written, nullptr) || written == 0)
        return false;
    }
  }
}

DWORD WINAPI run_echo(void* argument) {
  auto* e = static_cast<echo_state*>(argument);
  for (;;) {
    bool stopping = WaitForSingleObject(e->stop, 50) == WAIT_OBJECT_0;
    if (!copy_available(e) || stopping) return 0;
  }
}

}  // namespace

bool standard_error_is_terminal() {
  DWORD mode;
  HANDLE original = original_stderr();
  return original != nullptr && GetFileType(original) == FILE_TYPE_CHAR &&
         GetConsoleMode(original, &mode);
}

bool start_stderr_echo(file_handle capture) {
  if (echo != nullptr || original_stderr() == nullptr) return false;
  auto* e = new echo_state;
  e->source = capture;
  e->capture = ReOpenFile(handle_of(capture), GENERIC_READ,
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
  if (echo == nullptr) return;
  settle_capture(echo->source);
  SetEvent(echo->stop);
  if (WaitForSingleObject(echo->thread, budget_ms) != WAIT_OBJECT_0) return;  // left behind
  CloseHandle(echo->thread);
  CloseHandle(echo->stop);
  CloseHandle(echo->capture);
  delete echo;
  echo = nullptr;
}

bool write_original_stderr(const void* data, uint32_t size) {
  static bool given_up = false;
  HANDLE original = original_stderr();
  if (original == nullptr || original == INVALID_HANDLE_VALUE || given_up) return false;
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    DWORD n = 0;
    if (!WriteFile(original, at, size, &n, nullptr) || n == 0) {
      given_up = true;
      return false;
    }
    at += n;
    size -= n;
  }
  return true;
}

void add_stderr_echo_ops(ops_table* table) {
  table->standard_error_is_terminal = standard_error_is_terminal;
  table->start_stderr_echo = start_stderr_echo;
  table->finish_stderr_echo = finish_stderr_echo;
  table->write_original_stderr = write_original_stderr;
}

}  // namespace platform::win32
