// The interpreter runs a signal's Python handler in its main thread,
// between two instructions; the launcher's C handler asks it to, as the
// interpreter's own would (PyErr_SetInterruptEx, made for signal handlers),
// and keeps the second signal for itself: a main thread that never comes
// back to the interpreter still ends.
#include "bridge/terminating_signals.h"

#include <Python.h>
#include <signal.h>

#include <cstdio>

#include "bridge/stub_module.h"
#include "platform/process.h"
#include "platform/signal_safe.h"
#include "process/exit_state.h"
#include "protocol/log_protocol.h"
#include "runlog/log_writer.h"

namespace {

constexpr int terminating[] = {SIGTERM, SIGHUP};

// The process that installed the handlers: a forked child is not the run.
uint32_t installer = 0;
volatile sig_atomic_t asked = 0;
volatile sig_atomic_t line_written = 0;

void write_terminated_line(platform::signal_safe_writer& out, int number) {
  out.text(log_line_tag()).text(protocol::line_prefix).text(protocol::terminated_line)
      .text(platform::signal_name(number)).text(" (").decimal(number).text(")\r\n");
  out.flush();
  line_written = 1;
}

PyObject* on_terminated(PyObject*, PyObject* args) {
  int number;
  PyObject* frame;
  if (!PyArg_ParseTuple(args, "iO", &number, &frame)) return nullptr;
  end_run_by_signal(number);
  // An exit under way ends by the signal once done.
  if (exit_under_way()) Py_RETURN_NONE;
  exit_at_once(128 + number);
}

PyMethodDef on_terminated_def = {"_terminated", on_terminated, METH_VARARGS, nullptr};

void on_signal(int number) {
  if (platform::process_id() != installer || asked != 0) {
    if (platform::process_id() == installer && line_written == 0) {
      platform::signal_safe_writer out(log_target());
      write_terminated_line(out, number);
    }
    platform::end_by_signal(number);
    return;
  }
  asked = number;
  PyErr_SetInterruptEx(number);
}

}  // namespace

void end_run_by_signal(int number) {
  set_exit_signal(number);
  if (line_written != 0) return;
  platform::signal_safe_writer out(log_target());
  write_terminated_line(out, number);
}

bool install_terminating_handlers() {
  installer = platform::process_id();
  PyObject* module = PyImport_ImportModule("_signal");
  PyObject* handler = module != nullptr ? PyCFunction_New(&on_terminated_def, nullptr) : nullptr;
  bool installed = handler != nullptr;
  struct sigaction action = {};
  action.sa_handler = on_signal;
  // As the interpreter's own: a call that the signal interrupts returns, so
  // that the interpreter sees the signal.
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int number : terminating) {
    // The interpreter's handler first, so that it knows the Python one to
    // run; then the launcher's in its place.
    PyObject* result =
        installed ? PyObject_CallMethod(module, "signal", "iO", number, handler) : nullptr;
    installed = result != nullptr && sigaction(number, &action, nullptr) == 0;
    Py_XDECREF(result);
  }
  Py_XDECREF(handler);
  Py_XDECREF(module);
  PyErr_Clear();
  return installed;
}
