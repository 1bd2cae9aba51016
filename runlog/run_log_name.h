// A run log's name: the UTC time of the run's opening to the millisecond,
// in the shape that the collector accepts as a run's name.
#pragma once
#include "platform/process.h"

// The name for `now` with `extension` (".log", or ".new" for the moments
// before the log is locked) into `out`, MAX_PATH_UNITS units; false when it
// does not fit.
bool format_run_log_name(const platform::system_time& now, const char* extension, char16_t* out);

// Whether `name` is a run log's name: the shape, a date that exists, a real
// time of day and a millisecond below 1000, as the collector checks it.
bool is_run_log_name(const char16_t* name);

// Whether `name` is a run log's name but for its extension, ".new": the
// name a log is made under before it is locked.
bool is_unnamed_log_name(const char16_t* name);

// The opening time (UTC) that a run log's name gives; false for a name that
// is not a run log's.
bool run_log_time(const char16_t* name, platform::system_time* time);
