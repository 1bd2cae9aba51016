// Standard error on Windows: the design's pipe (SetStdHandle, and the C
// runtime's descriptor 2 on it through _open_osfhandle and _dup2), drained
// by a thread of its own into the capture file, so that a writer never
// waits on a reader that comes only at exit. Every read of the pipe happens
// under one lock and only of what PeekNamedPipe says is there, so the
// drain and a reader that settles the capture (settle_capture) never take
// bytes out of order.
//
// The capture is a temporary file deleted on close rather than memory: the
// system has no file in memory that ReadFile, WriteFile and the file's size
// all work on, and a temporary file stays in the cache unless memory runs
// short. It is sparse, so that the copy (stderr_echo.cpp) gives back the
// room of what it has passed but the kept head and tail. A write that the
// disk refuses drops those bytes and the drain goes on, so the pipe never
// fills and a writer never waits.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <mutex>

#include "platform/win32/system.h"

#include <winioctl.h>

namespace platform::win32 {
namespace {

struct drain_state {
  HANDLE pipe = nullptr;      // the reading end
  HANDLE appender = nullptr;  // the capture, appending, with a position of its own
  file_handle capture = INVALID_FILE;
  std::mutex mutex;
};

// Made once and never destroyed: the drain runs until the process ends.
drain_state* drain = nullptr;

// Moves what the pipe holds now into the capture. False once every writer
// has gone.
bool move_available(drain_state* d) {
  char buffer[1 << 16];
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(d->pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) return true;
    DWORD n = 0;
    if (!ReadFile(d->pipe, buffer, available < sizeof buffer ? available : sizeof buffer, &n,
                  nullptr)) {
      return false;
    }
    DWORD written = 0;
    WriteFile(d->appender, buffer, n, &written, nullptr);
  }
}

DWORD WINAPI run_drain(void* argument) {
  auto* d = static_cast<drain_state*>(argument);
  DWORD idle_ms = 1;
  for (;;) {
    LARGE_INTEGER before, after;
    GetFileSizeEx(d->appender, &before);
    {
      std::lock_guard<std::mutex> lock(d->mutex);
      if (!move_available(d)) return 0;
    }
    GetFileSizeEx(d->appender, &after);
    // Quick while a writer is busy, slower once it is quiet: the pipe holds
    // 64 KiB, so a writer waits at most one such pause.
    idle_ms = after.QuadPart != before.QuadPart ? 1 : (idle_ms < 16 ? idle_ms * 2 : 16);
    Sleep(idle_ms);
  }
}

}  // namespace

error_code create_capture_file(const wchar* name, file_handle* capture) {
  wchar_t temporary[MAX_PATH];
  wchar_t path[MAX_PATH];
  if (GetTempPathW(MAX_PATH, temporary) == 0 ||
      GetTempFileNameW(temporary, wide(name), 0, path) == 0) {
    return last_error();
  }
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN |
                                FILE_FLAG_DELETE_ON_CLOSE,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error_code error = last_error();
    DeleteFileW(path);
    return error;
  }
  // Where the file system has no sparse files the copy's release zeroes in
  // place, or, where it refuses that too (wine does), the file keeps it all.
  DWORD returned = 0;
  DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  *capture = file_of(file);
  return ERROR_SUCCESS;
}

error_code redirect_standard_error(file_handle capture) {
  if (drain != nullptr) return ERROR_INVALID_FUNCTION;
  auto* d = new drain_state;
  d->capture = capture;
  d->appender = ReOpenFile(handle_of(capture), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  HANDLE writer = nullptr;
  error_code error = ERROR_SUCCESS;
  if (d->appender == INVALID_HANDLE_VALUE) {
    d->appender = nullptr;
    error = last_error();
  } else if (!CreatePipe(&d->pipe, &writer, nullptr, 1 << 16)) {
    error = last_error();
  }
  if (error != ERROR_SUCCESS) {
    if (d->appender != nullptr) CloseHandle(d->appender);
    delete d;
    return error;
  }
  HANDLE thread = CreateThread(nullptr, 0, run_drain, d, 0, nullptr);
  if (thread == nullptr) {
    error = last_error();
    CloseHandle(writer);
    CloseHandle(d->pipe);
    CloseHandle(d->appender);
    delete d;
    return error;
  }
  CloseHandle(thread);
  drain = d;
  std::fflush(stderr);
  SetStdHandle(STD_ERROR_HANDLE, writer);
  // The runtime's descriptor 2, and so its stderr, on a copy of the same end.
  HANDLE copy = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), writer, GetCurrentProcess(), &copy, 0, FALSE,
                      DUPLICATE_SAME_ACCESS)) {
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
      CloseHandle(copy);
    } else {
      if (_dup2(fd, 2) != 0) error = ERROR_INVALID_HANDLE;
      _close(fd);
    }
  }
  return error;
}

void settle_capture(file_handle file) {
  drain_state* d = drain;
  if (d == nullptr || file != d->capture) return;
  std::fflush(stderr);
  std::lock_guard<std::mutex> lock(d->mutex);
  move_available(d);
}

void add_stderr_capture_ops(ops_table* table) {
  table->create_capture_file = create_capture_file;
  table->redirect_standard_error = redirect_standard_error;
}

}  // namespace platform::win32
