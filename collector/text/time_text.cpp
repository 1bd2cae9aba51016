/*
 * Formats a count of seconds as UTC text: day_of splits it into a calendar day and the second
 * within it, utc_iso prints both, and utc_day keeps the date part.
 */
#include "collector/text/time_text.h"

#include <chrono>
#include <cstdio>

namespace {

std::chrono::year_month_day day_of(int64_t seconds, int64_t* second_of_day) {
  using namespace std::chrono;
  sys_seconds time{std::chrono::seconds{seconds}};
  // floor, unlike a plain cast, rounds down before 1970 too: -1 gives 1969-12-31 and second 86399.
  sys_days day = floor<days>(time);
  *second_of_day = (time - day).count();
  return year_month_day{day};
}

}  // namespace

std::string utc_iso(int64_t seconds) {
  int64_t in_day = 0;
  auto day = day_of(seconds, &in_day);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int{day.year()},
                unsigned{day.month()}, unsigned{day.day()}, static_cast<int>(in_day / 3600),
                static_cast<int>(in_day / 60 % 60), static_cast<int>(in_day % 60));
  return text;
}

std::string utc_day(int64_t seconds) { return utc_iso(seconds).substr(0, 10); }
