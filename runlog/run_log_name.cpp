/*
 * Prints a time as a run log's name and reads such a name back. run_log_time is the one judge of a
 * name: is_run_log_name asks it and drops the time, is_unnamed_log_name asks it about the same
 * name ending in ".log". It checks the shape first and then the numbers.
 */
#include "runlog/run_log_name.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "protocol/log_protocol.h"

namespace {

// The millisecond is printed in six digits.
constexpr char name_format[] = "%04d-%02d-%02d_%02d.%02d.%02d.%06d%s";

// `count` decimal digits of `name` from `at`; false on anything else.
bool digits(const char16_t* name, size_t at, size_t count, int* value) {
  *value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (name[i] < u'0' || name[i] > u'9') return false;
    *value = *value * 10 + (name[i] - u'0');
  }
  return true;
}

}  // namespace

bool format_run_log_name(const platform::system_time& now, const char* extension, char16_t* out) {
  char name[platform::MAX_PATH_UNITS];
  int n = std::snprintf(name, sizeof name, name_format, now.year, now.month, now.day, now.hour,
                        now.minute, now.second, now.milliseconds, extension);
  // snprintf returns the length that the full name needs, so a value that reaches the buffer's
  // size means a name cut short.
  if (n < 0 || static_cast<size_t>(n) >= sizeof name) return false;
  return platform::wide_from_ascii(out, platform::MAX_PATH_UNITS, name);
}

bool is_run_log_name(const char16_t* name) {
  platform::system_time time;
  return run_log_time(name, &time);
}

bool is_unnamed_log_name(const char16_t* name) {
  std::u16string as_log(name);
  if (!as_log.ends_with(u".new")) return false;
  as_log.replace(as_log.size() - 4, 4, u".log");
  return is_run_log_name(as_log.c_str());
}

bool run_log_time(const char16_t* name, platform::system_time* time) {
  const char* shape = protocol::run_name_shape;
  size_t i = 0;
  for (; shape[i] != 0; ++i) {
    // A name shorter than the shape stops here, before anything past its end is read; a longer one
    // fails after the loop.
    if (name[i] == 0) return false;
    bool digit = name[i] >= u'0' && name[i] <= u'9';
    if (shape[i] == '0' ? !digit : name[i] != static_cast<char16_t>(shape[i])) return false;
  }
  if (name[i] != 0) return false;
  int year, month, day, hour, minute, second, millisecond;
  // The offsets are those of name_format: in 2024-03-05_07.08.09.000123 the month is at 5, the
  // hour at 11 and the millisecond, 123, at 20.
  digits(name, 0, 4, &year);
  digits(name, 5, 2, &month);
  digits(name, 8, 2, &day);
  digits(name, 11, 2, &hour);
  digits(name, 14, 2, &minute);
  digits(name, 17, 2, &second);
  digits(name, 20, 6, &millisecond);
  using namespace std::chrono;
  const year_month_day date{std::chrono::year{year},
                            std::chrono::month{static_cast<unsigned>(month)},
                            std::chrono::day{static_cast<unsigned>(day)}};
  // The shape alone lets 2023-02-30 or hour 24 through; `time` is written only once these checks
  // pass.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59 ||
      millisecond > protocol::largest_millisecond)
    return false;
  *time = {.year = static_cast<uint16_t>(year),
           .month = static_cast<uint16_t>(month),
           .day_of_week = static_cast<uint16_t>(weekday{sys_days{date}}.c_encoding()),
           .day = static_cast<uint16_t>(day),
           .hour = static_cast<uint16_t>(hour),
           .minute = static_cast<uint16_t>(minute),
           .second = static_cast<uint16_t>(second),
           .milliseconds = static_cast<uint16_t>(millisecond)};
  return true;
}
