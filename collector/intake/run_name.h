// The run's name that the launcher sends with each upload (the protocol's
// run_name_header): the log file's own name, which is the run's opening time
// in UTC, "YYYY-MM-DD_HH.MM.SS.NNNNNN.log", the last field the millisecond
// written in six digits. It tells two runs with the same text apart and
// dates the run; it comes from the network, so only that exact shape passes.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

struct run_name {
  std::string text;     // as sent
  int64_t seconds = 0;  // the opening time, since 1970 (UTC)
  int milliseconds = 0;
};

// False, with the reason in `reason`, for anything but a valid name of that
// shape (the date must exist, the time of day be a real one).
bool parse_run_name(std::string_view text, run_name* name, std::string* reason);
