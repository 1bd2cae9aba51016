#include "launcher/exit_handler.h"

#include <Python.h>

#include <cstdio>
#include <cstdlib>

#include "process/exit_state.h"
#include "protocol/log_protocol.h"
#include "runlog/log_writer.h"
#include "shipping/log_sweep.h"
#include "shipping/socket_transport.h"

namespace {

// The exit status of a run whose interpreter could not finalise cleanly
// (its standard streams did not flush, say), as the interpreter's own main
// gives it.
constexpr int finalize_failure_code = 120;

run_state* exiting = nullptr;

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

void report_pending_error(stderr_capture& capture) {
  if (PyErr_Occurred() == nullptr) {
    log_message("A python error was not set");
    return;
  }
  const bool captured = capture.capturing();
  if (!captured) log_message("No stack trace available, since stderr redirection was a failure");
  // Into the capture, or, without one, to the original standard error.
  PyErr_Print();
  flush_standard_error();
  if (!captured) return;
  log_message("Reading stack trace from stderr");
  if (capture.drain() != platform::ERROR_SUCCESS)
    log_message("Failed to read stack trace from stderr");
}

void exit_handler() {
  run_state& run = *exiting;
  begin_exit();
  log_message("Cleaning up");
  bool finalized = true;
  if (Py_IsInitialized()) {
    report_pending_error(run.capture);
    log_message("Finalizing");
    finalized = Py_FinalizeEx() >= 0;
    run.capture.close();
  }
  log_message(protocol::closing_line);
  const bool log_was_open = run.log.is_open();
  run.log.close();
  if (run.sweep_at_exit) {
    shipping::socket_transport transport;
    sweep_logs({.folder = run.folder,
                .host = run.strings.logging_host(),
                .url = run.strings.logging_url(),
                .retention = exit_log_retention()},
               transport);
  }
  // Only a log that stays on disk (not delivered, or kept) is worth the cost
  // of making it durable.
  if (log_was_open) run.log.make_durable();
  // The hosted application asked for its own code while the exit was under
  // way (from a thread the finalisation waited for, or an atexit callback);
  // a finalisation that failed overrides the code, as it does in python3.
  int code = 0;
  const bool deferred = deferred_exit_code(&code);
  if (!finalized) code = finalize_failure_code;
  if (deferred || !finalized) {
    std::fflush(nullptr);
    std::_Exit(code);
  }
}

}  // namespace

bool register_exit_handler(run_state& run) {
  exiting = &run;
  return std::atexit(exit_handler) == 0;
}
