#include "launcher/exit_handler.h"

#include <Python.h>

#include <cstdio>

#include "config/app_strings.h"
#include "platform/file.h"
#include "runlog/log_writer.h"

void exit_handler() {
  log_message("Cleaning up");
  if (Py_IsInitialized()) {
    if (PyErr_Occurred() == nullptr) {
      log_message("A python error was not set");
    } else {
      PyErr_Print();
      std::fflush(stderr);
    }
    log_message("Finalizing");
    Py_FinalizeEx();
  }
  log_message("Closing log");
  if (run_log != platform::INVALID_FILE) {
    platform::flush_file(run_log);
    platform::close_file(run_log);
    run_log = platform::INVALID_FILE;
  }
  destroy_app_strings();
}
