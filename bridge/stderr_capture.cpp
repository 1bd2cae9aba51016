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

namespace {

// Copies `size` bytes at `offset` of `file` to `out`, and to the original
// standard error with `to_original`: false when a read failed.
bool copy_range(platform::file_handle file, uint64_t offset, uint64_t size,
                platform::signal_safe_writer& out, bool to_original) {
  char chunk[4096];
  while (size > 0) {
    const size_t want = size < sizeof chunk ? static_cast<size_t>(size) : sizeof chunk;
    int64_t n = platform::read_at_now(file, offset, chunk, want);
    if (n < 0) return false;
    if (n == 0) return true;
    out.bytes(chunk, static_cast<size_t>(n));
    if (to_original) platform::write_original_stderr(chunk, static_cast<uint32_t>(n));
    offset += static_cast<uint64_t>(n);
    size -= static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace

int64_t stderr_capture::copy_kept(uint64_t from, platform::signal_safe_writer& out,
                                  bool to_original) const {
  const int64_t size = platform::file_size_now(capture_.get());
  if (size < 0) return -1;
  const auto end = static_cast<uint64_t>(size);
  if (end <= from) return size;
  const uint64_t head_end = end < kept_stderr_head ? end : kept_stderr_head;
  const uint64_t tail_start = end > kept_stderr_tail ? end - kept_stderr_tail : 0;
  bool read = true;
  if (from < head_end) {
    read = copy_range(capture_.get(), from, head_end - from, out, to_original);
    from = head_end;
  }
  if (from < tail_start) {
    out.text("\r\n[").decimal(static_cast<int64_t>(tail_start - from))
        .text(" bytes of standard error left out here]\r\n");
    from = tail_start;
  }
  read = read && copy_range(capture_.get(), from, end - from, out, to_original);
  char last = 0;
  if (platform::read_at_now(capture_.get(), end - 1, &last, 1) == 1 && last != '\n')
    out.text("\r\n");
  return read ? size : -1;
}

void stderr_capture::write_kept(platform::signal_safe_writer& out) const {
  if (!capturing() || platform::file_size_now(capture_.get()) <= 0) return;
  out.text(protocol::line_prefix).text(protocol::stderr_line).text("\r\n");
  copy_kept(0, out, false);
}

platform::error_code stderr_capture::redirect() {
  status_ = [&] {
    char16_t name[64];
    char text[64];
    int n = std::snprintf(text, sizeof text, "stderr%u", platform::process_id());
    if (n < 0 || static_cast<size_t>(n) >= sizeof text ||
        !platform::wide_from_ascii(name, sizeof name / sizeof name[0], text)) {
      log_message("Failed to construct name of pipe");
      return platform::ERROR_INSUFFICIENT_BUFFER;
    }
    platform::error_code error = platform::create_capture_file(name, capture_.out());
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
    echoing_ = platform::start_stderr_echo(capture_.get(), kept_stderr_head, kept_stderr_tail);
    return platform::ERROR_SUCCESS;
  }();
  return status_;
}

platform::error_code stderr_capture::drain() {
  log_message(protocol::stderr_line);
  platform::signal_safe_writer out(log_target());
  drained_to_ = copy_kept(0, out, !echoing_);
  if (drained_to_ >= 0) return platform::ERROR_SUCCESS;
  log_message("ReadFile failed");
  return platform::ERROR_INVALID_DATA;
}

void stderr_capture::close() {
  if (capture_.get() == platform::INVALID_FILE) return;
  std::fflush(stderr);
  if (drained_to_ >= 0) {
    platform::signal_safe_writer out(log_target());
    copy_kept(static_cast<uint64_t>(drained_to_), out, !echoing_);
  }
  if (echoing_) platform::finish_stderr_echo();
  echoing_ = false;
  capture_.reset();
}
