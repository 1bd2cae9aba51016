// Times as seconds since 1970-01-01 00:00:00 UTC, the form in which the core
// compares times, computes waits and keeps times in files.
#pragma once
#include <cstdint>

#include "platform/process.h"

namespace platform {

// `time` (UTC) so; its milliseconds are dropped.
int64_t unix_seconds(const system_time& time);

// The clock's time so, read through get_system_time.
int64_t unix_seconds_now();

}  // namespace platform
