#include "bridge/stderr_capture.h"

#include <Python.h>

#include <cstdio>

#include "platform/process.h"
#include "platform/stderr_capture.h"
#include "platform/stderr_echo.h"
#include "platform/wide.h"
#include "runlog/log_directory.h"
#include "runlog/log_writer.h"

platform::file_handle stderr_pipe = platform::INVALID_FILE;
platform::error_code redirect_status = platform::ERROR_SUCCESS;

namespace {

// Whether a terminal shows standard error as it is written; otherwise the
// copies into the log go to the original standard error as well.
bool echoing = false;
// Whether the drain ran: what reaches the capture later follows it.
bool drained = false;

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

// Copies the capture from where the last copy stopped to its end.
platform::error_code copy_capture() {
  char chunk[1024];
  for (;;) {
    uint32_t read = 0;
    platform::error_code error = platform::read_file(stderr_pipe, chunk, 1023, &read);
    if (error != platform::ERROR_SUCCESS) {
      log_message("ReadFile failed");
      drained = false;
      return error;
    }
    if (read == 0) return platform::ERROR_SUCCESS;
    // Every byte of the chunk, NUL bytes included.
    log_bytes(chunk, read);
    if (!echoing) platform::write_original_stderr(chunk, read);
  }
}

}  // namespace

platform::error_code redirect_stderr_to_pipe() {
  char16_t name[64];
  char text[64];
  int n = std::snprintf(text, sizeof text, "stderr%u", platform::process_id());
  if (n < 0 || static_cast<size_t>(n) >= sizeof text ||
      !platform::wide_from_ascii(name, sizeof name / sizeof name[0], text)) {
    log_message("Failed to construct name of pipe");
    return platform::ERROR_INSUFFICIENT_BUFFER;
  }

  platform::error_code error = platform::create_capture_file(log_directory, name, &stderr_pipe);
  if (error != platform::ERROR_SUCCESS) {
    stderr_pipe = platform::INVALID_FILE;
    log_message("Failed to create named pipe");
    return error;
  }
  // Both streams or neither: a failed redirect leaves standard error where
  // it was, so that the exit can still print a report there.
  if (!replace_python_stderr()) {
    log_message("Could not redirect stream");
    return platform::ERROR_INVALID_HANDLE;
  }
  if (platform::redirect_standard_error(stderr_pipe) != platform::ERROR_SUCCESS) {
    restore_python_stderr();
    log_message("Could not redirect stream");
    return platform::ERROR_INVALID_HANDLE;
  }
  echoing = platform::standard_error_is_terminal() && platform::start_stderr_echo(stderr_pipe);
  return platform::ERROR_SUCCESS;
}

platform::error_code drain_stderr_pipe() {
  log_message("Contents of python stderr:");
  drained = true;
  return copy_capture();
}

void close_stderr_capture() {
  if (stderr_pipe == platform::INVALID_FILE) return;
  std::fflush(stderr);
  if (drained) copy_capture();
  if (echoing) platform::finish_stderr_echo();
  echoing = false;
  platform::close_file(stderr_pipe);
  stderr_pipe = platform::INVALID_FILE;
}
