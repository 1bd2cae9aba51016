// The run's name that the launcher sends with each upload (the protocol's
// run_name_header): the log file's own name, which is the run's opening time
// in UTC, "YYYY-MM-DD_HH.MM.SS.NNNNNN.log", the last field the millisecond
// written in six digits. It tells two runs with the same text apart and
// dates the run; it comes from the network, so only that exact shape passes.
#pragma once
#include <cstdint>
#include <optional>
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

// The earliest time a name may date its run (2000-01-01), and how far past
// its arrival: a client's clock may be wrong, and any client may send any
// name, so a name out of that range would move the run to a day of no use
// to the charts, the log list and retention.
inline constexpr int64_t earliest_named_run = 946684800;
inline constexpr int64_t latest_name_lead = 86400;

// The time a run is dated by: its name's, unless the upload has none or the
// name lies outside that range; then its arrival, `received`.
int64_t run_started(const std::optional<run_name>& name, int64_t received);
