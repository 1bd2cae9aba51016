#include "bridge/stderr_capture.h"

#include <Python.h>

#include <cstdio>

#include "platform/process.h"
#include "platform/stderr_capture.h"
#include "platform/stderr_echo.h"
#include "platform/wide.h"
#include "protocol/log_protocol.h"
#include "runlog/log_writer.h"

namespace {

// Replaces sys.stderr by a text stream on descriptor 2 in the runtime's
// text mode: a line feed is written as CR LF, every line reaches the
// capture at once, and text that does not encode is escaped, never lost.
bool replace_python_stderr() {
  PyObject* globals = PyDict_New();
  if (globals == nullptr) return false;
  PyObject* builtins = PyEval_GetBuiltins();
  PyDict_SetItemString(globals, "__builtins__", builtins);
  PyObject* result = PyRun_String(
      "import _io, sys\n"
      "sys.stderr = _io.TextIOWrapper(_io.BufferedWriter(_io.FileIO(2, 'w', closefd=False)),\n"
      "    encoding='utf-8', errors='backslashreplace', newline='\\r\\n', line_buffering=True)\n",
      Py_file_input, globals, globals);
  Py_DECREF(globals);
  if (result == nullptr) {
    PyErr_Clear();
    return false;
  }
  Py_DECREF(result);
  return true;
}

// Back to the interpreter's own stream, for a redirect that did not happen.
void restore_python_stderr() {
  if (PyObject* original = PySys_GetObject("__stderr__")) PySys_SetObject("stderr", original);
  PyErr_Clear();
}

}  // namespace

// Copies the capture from where the last copy stopped to its end.
platform::error_code stderr_capture::copy() {
  char chunk[1024];
  for (;;) {
    uint32_t read = 0;
    platform::error_code error = platform::read_file(capture_.get(), chunk, 1023, &read);
    if (error != platform::ERROR_SUCCESS) {
      log_message("ReadFile failed");
      drained_ = false;
      return error;
    }
    if (read == 0) return platform::ERROR_SUCCESS;
    // Every byte of the chunk, NUL bytes included.
    log_bytes(chunk, read);
    if (!echoing_) platform::write_original_stderr(chunk, read);
  }
}

platform::error_code stderr_capture::redirect(const char16_t* folder) {
  status_ = [&] {
    char16_t name[64];
    char text[64];
    int n = std::snprintf(text, sizeof text, "stderr%u", platform::process_id());
    if (n < 0 || static_cast<size_t>(n) >= sizeof text ||
        !platform::wide_from_ascii(name, sizeof name / sizeof name[0], text)) {
      log_message("Failed to construct name of pipe");
      return platform::ERROR_INSUFFICIENT_BUFFER;
    }
    platform::error_code error = platform::create_capture_file(folder, name, capture_.out());
    if (error != platform::ERROR_SUCCESS) {
      capture_.release();
      log_message("Failed to create named pipe");
      return error;
    }
    // Both streams or neither: a failed redirect leaves standard error where
    // it was, so that the exit can still print a report there.
    if (!replace_python_stderr()) {
      log_message("Could not redirect stream");
      return platform::ERROR_INVALID_HANDLE;
    }
    if (platform::redirect_standard_error(capture_.get()) != platform::ERROR_SUCCESS) {
      restore_python_stderr();
      log_message("Could not redirect stream");
      return platform::ERROR_INVALID_HANDLE;
    }
    echoing_ = platform::standard_error_is_terminal() && platform::start_stderr_echo(capture_.get());
    return platform::ERROR_SUCCESS;
  }();
  return status_;
}

namespace {

// Copies `size` bytes at `offset` of `file` to `out`.
void copy_range(platform::file_handle file, uint64_t offset, uint64_t size,
                platform::signal_safe_writer& out) {
  char chunk[4096];
  while (size > 0) {
    int64_t n = platform::read_at_now(file, offset, chunk, size < sizeof chunk ? size : sizeof chunk);
    if (n <= 0) return;
    out.bytes(chunk, static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
    size -= static_cast<uint64_t>(n);
  }
}

}  // namespace

void stderr_capture::write_kept(platform::signal_safe_writer& out) const {
  if (!capturing()) return;
  const int64_t size = platform::file_size_now(capture_.get());
  if (size <= 0) return;
  const auto held = static_cast<uint64_t>(size);
  out.text(protocol::line_prefix).text(protocol::stderr_line).text("\r\n");
  if (held <= kept_stderr_head + kept_stderr_tail) {
    copy_range(capture_.get(), 0, held, out);
  } else {
    copy_range(capture_.get(), 0, kept_stderr_head, out);
    out.text("\r\n[").decimal(static_cast<int64_t>(held - kept_stderr_head - kept_stderr_tail))
        .text(" bytes of standard error left out here]\r\n");
    copy_range(capture_.get(), held - kept_stderr_tail, kept_stderr_tail, out);
  }
  char last = 0;
  if (platform::read_at_now(capture_.get(), held - 1, &last, 1) == 1 && last != '\n')
    out.text("\r\n");
}

platform::error_code stderr_capture::drain() {
  log_message(protocol::stderr_line);
  drained_ = true;
  return copy();
}

void stderr_capture::close() {
  if (capture_.get() == platform::INVALID_FILE) return;
  std::fflush(stderr);
  if (drained_) copy();
  if (echoing_) platform::finish_stderr_echo();
  echoing_ = false;
  capture_.reset();
}
