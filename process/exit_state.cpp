/*
 * Keeps the exit's state in file-local variables reached through these functions; a later set
 * replaces an earlier one.
 */
#include "process/exit_state.h"

namespace {

bool handler_started = false;
// Kept apart from the code, since 0 can itself be deferred.
bool exit_code_deferred = false;
int deferred_code = 0;
log_retention retention;
int ending_signal = 0;

}  // namespace

void begin_exit() { handler_started = true; }

bool exit_under_way() { return handler_started; }

void defer_exit_code(int code) {
  exit_code_deferred = true;
  deferred_code = code;
}

bool deferred_exit_code(int* code) {
  if (exit_code_deferred) *code = deferred_code;
  return exit_code_deferred;
}

void set_exit_signal(int number) { ending_signal = number; }

int exit_signal() { return ending_signal; }

// Returns a copy, which later setters do not change.
log_retention exit_log_retention() { return retention; }

void set_upload_logs(bool upload) { retention.upload = upload; }

void set_keep_logs(bool keep) { retention.keep = keep; }
