// The stub module: the hosted application's window onto the launcher.
#pragma once
#include "config/app_strings.h"
#include "process/process_values.h"
#include "runlog/run_log.h"

// What the module shows the application. Each value lives until the process
// ends.
struct stub_context {
  const process_values* process = nullptr;
  const AppStrings* strings = nullptr;
  const run_log* log = nullptr;
};

// Adds "stub" to the interpreter's built-in modules, made over `context` when
// first imported. Before the interpreter starts; false when it refuses.
bool register_stub_module(const stub_context& context);

// Ends the process through exit() with `code`, from the interpreter's
// thread that holds it, as crt_exit does: the exit does not wait for the
// application's threads.
[[noreturn]] void exit_at_once(int code);
