// Everything the start-up makes that the rest of the run and its exit use.
// One instance lives until the process ends.
#pragma once
#include <cstdint>

#include "bridge/archive_importer.h"
#include "bridge/stderr_capture.h"
#include "config/app_strings.h"
#include "launcher/sender_role.h"
#include "process/process_values.h"
#include "runlog/log_folder.h"
#include "runlog/run_log.h"

struct run_state {
  // The run's own process, the one that opened the log: a process forked
  // from it is not the run.
  uint32_t pid = 0;
  process_values process;
  AppStrings strings;
  log_folder folder;
  run_log log;
  stderr_capture capture;
  // lib.dll as the importer reads it, kept past the interpreter's end.
  archive_view archive;
  // Whether the exit sends the pending logs: once the start-up got as far
  // as the interpreter. A run that stopped before leaves them for the next.
  bool sweep_at_exit = false;
  // The detached sender that the exit starts, made ready at start-up.
  sender_start sender;
};
