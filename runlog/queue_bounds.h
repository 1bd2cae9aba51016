// The bounds of the log folder's queue of pending logs, and the pruning that
// keeps it within them: logs pile up while no collector takes them (no
// server for weeks, a store that is full), and the folder must not grow
// without end meanwhile.
#pragma once
#include <cstdint>

#include "runlog/log_folder.h"

// Generous, so that they only matter once logs pile up. The one place where
// they are fixed (the README states them).
struct queue_bounds {
  uint32_t logs = 1000;
  uint64_t bytes = uint64_t{1} << 30;                // 1 GiB
  int64_t age_seconds = int64_t{30} * 24 * 60 * 60;  // 30 days
};

// Deletes pending logs of `folder` unsent until it is within `bounds` at
// `now` (seconds since 1970): first every log older than the age bound (by
// its run's opening time, which its name gives); then,
// while there are more logs or bytes than the bounds allow, the logs of runs
// that ended cleanly (runlog/run_ending.h), oldest first, and after them the
// others, the crash logs, oldest first. A log that is live or held by
// another process is never touched, though it counts. Returns how many logs
// were deleted.
uint32_t prune_pending_logs(const log_folder& folder, const queue_bounds& bounds, int64_t now);
