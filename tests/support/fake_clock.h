// Test support: the seam's clock set to a time that the test moves, and
// run log names of given times.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/ops.h"

// `seconds` since 1970 as the C library's broken-down time in UTC, on
// every system.
inline tm utc_time(int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds at{std::chrono::seconds{seconds}};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss time{at - day};
  tm utc{};
  utc.tm_year = static_cast<int>(date.year()) - 1900;
  utc.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  utc.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  utc.tm_wday = static_cast<int>(weekday{day}.c_encoding());
  utc.tm_hour = static_cast<int>(time.hours().count());
  utc.tm_min = static_cast<int>(time.minutes().count());
  utc.tm_sec = static_cast<int>(time.seconds().count());
  return utc;
}

// Seconds since 1970 that the clock reads while it is installed.
inline int64_t& fake_now() {
  static int64_t now = 0;
  return now;
}

// The seam's clock reads fake_now() from here on (a seam_guard puts the
// system's back).
inline void install_fake_clock(int64_t now) {
  fake_now() = now;
  platform::ops().get_system_time = [](platform::system_time* out) {
    const tm utc = utc_time(fake_now());
    *out = {.year = static_cast<uint16_t>(utc.tm_year + 1900),
            .month = static_cast<uint16_t>(utc.tm_mon + 1),
            .day_of_week = static_cast<uint16_t>(utc.tm_wday),
            .day = static_cast<uint16_t>(utc.tm_mday),
            .hour = static_cast<uint16_t>(utc.tm_hour),
            .minute = static_cast<uint16_t>(utc.tm_min),
            .second = static_cast<uint16_t>(utc.tm_sec),
            .milliseconds = 0};
  };
}

// The name of a run log opened at `seconds` since 1970, its millisecond
// field `millisecond`.
inline std::string run_log_name_at(int64_t seconds, int millisecond = 1) {
  const tm utc = utc_time(seconds);
  char name[64];
  size_t n = std::strftime(name, sizeof name, "%Y-%m-%d_%H.%M.%S", &utc);
  std::snprintf(name + n, sizeof name - n, ".%06d.log", millisecond);
  return name;
}
