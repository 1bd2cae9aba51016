#include "launcher/exit_handler.h"

#include <Python.h>

#include <cstdio>
#include <cstdlib>

#include "bridge/stderr_capture.h"
#include "config/app_strings.h"
#include "platform/file.h"
#include "process/exit_state.h"
#include "runlog/log_directory.h"
#include "runlog/log_writer.h"
#include "shipping/log_sweep.h"

namespace {

// Python's sys.stderr first, then the C stream, so that everything the
// interpreter printed has reached the capture.
void flush_standard_error() {
  if (PyObject* stream = PySys_GetObject("stderr")) {
    if (PyObject* result = PyObject_CallMethod(stream, "flush", nullptr))
      Py_DECREF(result);
    else
      PyErr_Clear();
  }
  std::fflush(stderr);
}

void report_pending_error() {
  if (PyErr_Occurred() == nullptr) {
    log_message("A python error was not set");
    return;
  }
  const bool captured =
      stderr_pipe != platform::INVALID_FILE && redirect_status == platform::ERROR_SUCCESS;
  if (!captured) log_message("No stack trace available, since stderr redirection was a failure");
  // Into the capture, or, without one, to the original standard error.
  PyErr_Print();
  flush_standard_error();
  if (!captured) return;
  log_message("Reading stack trace from stderr");
  if (drain_stderr_pipe() != platform::ERROR_SUCCESS)
    log_message("Failed to read stack trace from stderr");
}

}  // namespace

void exit_handler() {
  begin_exit();
  log_message("Cleaning up");
  if (Py_IsInitialized()) {
    report_pending_error();
    log_message("Finalizing");
    Py_FinalizeEx();
    close_stderr_capture();
  }
  log_message("Closing log");
  const bool log_was_open = run_log != platform::INVALID_FILE;
  if (log_was_open) {
    platform::close_file(run_log);
    run_log = platform::INVALID_FILE;
  }
  // The strings are read only while the instance that owns them lives: a
  // start-up failure that destroyed it has no sweep at its exit.
  if (app_strings != nullptr && logging_host != nullptr && logging_url != nullptr) sweep_logs();
  // Only a log that stays on disk (not delivered, or kept) is worth the cost
  // of making it durable.
  if (log_was_open) make_run_log_durable();
  destroy_app_strings();
  // The hosted application asked for its own code while the exit was under
  // way (from a thread the finalisation waited for, or an atexit callback).
  int code = 0;
  if (deferred_exit_code(&code)) {
    std::fflush(nullptr);
    std::_Exit(code);
  }
}
