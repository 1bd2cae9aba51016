#include "launcher/exit_handler.h"

#include <Python.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/process.h"
#include "platform/signal_safe.h"
#include "platform/unix_time.h"
#include "process/exit_state.h"
#include "protocol/log_protocol.h"
#include "runlog/log_writer.h"
#include "runlog/pending_log.h"
#include "runlog/sender_lock.h"
#include "shipping/delivery_backoff.h"
#include "shipping/log_sender.h"
#include "shipping/log_sweep.h"
#include "launcher/upload_transport.h"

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

// What the exit does with the folder's logs, its own closed and durable
// among them. With uploads off it deletes them, unless kept. With uploads
// on it leaves them to the folder's sender: the one at work, which looks
// again before it ends, or one that it starts detached, handing it the
// lock, so that the process ends at once. Where no sender can outlive the
// process (the first process of its namespace takes every other with it
// when it ends) or none starts, the exit is the sender itself.
void deliver_logs(const run_state& run) {
  const sweep_settings settings = {.folder = run.folder,
                                   .host = run.strings.logging_host(),
                                   .url = run.strings.logging_url(),
                                   .pin = run.strings.logging_pin(),
                                   .upload_key = run.strings.upload_key(),
                                   .retention = exit_log_retention()};
  // Made before it is needed, loading nothing: a secure channel's library
  // is loaded by the first request that needs it.
  const std::unique_ptr<shipping::http_transport> made = transport_for(settings);
  shipping::http_transport& transport = *made;
  if (!settings.retention.upload) {
    sweep_logs(settings, transport);
    return;
  }
  if (!has_pending_log(run.folder)) return;
  // A folder that waits out a back-off (a collector that asked for it, or
  // none reachable) starts no sender before its time.
  if (!shipping::delivery_due(run.folder, platform::unix_seconds_now())) return;
  wake_sender(run.folder);
  sender_lock lock;
  platform::error_code error = lock.take(run.folder);
  if (error == platform::ERROR_SHARING_VIOLATION) return;
  if (error != platform::ERROR_SUCCESS) {
    // A folder where no lock can be made: sent as ever, without one.
    sweep_logs(settings, transport);
    return;
  }
  if (platform::process_id() != 1 && run.sender.start(lock, settings.retention.keep)) return;
  send_pending_logs(settings, lock, transport);
}

// The end of a process forked from the run's without exec (os.fork, a
// multiprocessing worker that returns): the interpreter it inherited ends
// as its own, and nothing more. The log, and the folder's logs, are the
// run's, which goes on: no exit lines, no close, no sweep.
void end_forked_child() {
  if (!Py_IsInitialized()) return;
  if (PyErr_Occurred() != nullptr) PyErr_Print();
  Py_FinalizeEx();
}

void exit_handler() {
  run_state& run = *exiting;
  // A process id compared, not a pthread_atfork handler: it holds however
  // the child was made (a raw clone or vfork runs no such handler), and
  // needs nothing registered before the application may fork.
  if (platform::process_id() != run.pid) {
    end_forked_child();
    return;
  }
  begin_exit();
  log_message(protocol::exit_line);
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
  // Every log stays past the exit until a sender delivers it.
  if (log_was_open) run.log.make_durable();
  if (run.sweep_at_exit) deliver_logs(run);
  // The hosted application asked for its own code while the exit was under
  // way (from a thread the finalisation waited for, or an atexit callback);
  // a finalisation that failed overrides the code, as it does in python3.
  if (int number = exit_signal()) {
    std::fflush(nullptr);
    platform::end_by_signal(number);
  }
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
