/*
 * Accepts a run name only in one fixed 30-character shape and turns it into seconds since 1970,
 * read as UTC, and milliseconds. Shape, digits and ranges are checked in that order, and `*name`
 * is written only once all have passed.
 */
#include "collector/run_name.h"

#include <chrono>

namespace {

// `count` decimal digits at `at`.
bool digits(std::string_view text, size_t at, size_t count, int* value) {
  *value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    *value = *value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

bool parse_run_name(std::string_view text, run_name* name, std::string* reason) {
  // 0123456789012345678901234567890
  // 2026-12-22_07.00.46.000443.log
  constexpr std::string_view shape = "YYYY-MM-DD_HH.MM.SS.NNNNNN.log";
  *reason = std::string(run_name_header) + " must be a log name " + std::string(shape);
  if (text.size() != shape.size() || text[4] != '-' || text[7] != '-' || text[10] != '_' ||
      text[13] != '.' || text[16] != '.' || text[19] != '.' || text.substr(26) != ".log") {
    return false;
  }
  int y, mo, d, h, mi, s, ms;
  // digits() checks no bounds itself: the size check above keeps these offsets inside `text`.
  if (!digits(text, 0, 4, &y) || !digits(text, 5, 2, &mo) || !digits(text, 8, 2, &d) ||
      !digits(text, 11, 2, &h) || !digits(text, 14, 2, &mi) || !digits(text, 17, 2, &s) ||
      !digits(text, 20, 6, &ms)) {
    return false;
  }
  using namespace std::chrono;
  year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // ok() refuses dates such as February 30. The last field has six digits but holds milliseconds:
  // 000443 passes, 001000 does not.
  if (!date.ok() || h > 23 || mi > 59 || s > 59 || ms > 999) {
    *reason += ", with a real date, time of day and millisecond (000000 to 000999)";
    return false;
  }
  name->text = std::string(text);
  // For 07.00.46, 25200 + 0 + 46 = 25246 seconds are added to the day's midnight.
  name->seconds = duration_cast<seconds>(sys_days{date}.time_since_epoch()).count() +
                  h * 3600 + mi * 60 + s;
  name->milliseconds = ms;
  reason->clear();
  return true;
}
