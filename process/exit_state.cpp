#include "process/exit_state.h"

namespace {

bool handler_started = false;
bool exit_code_deferred = false;
int deferred_code = 0;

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
