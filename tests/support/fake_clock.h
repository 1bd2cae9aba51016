// Test support: the seam's clock set to a time that the test moves, and
// run log names of given times.
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/ops.h"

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
    time_t seconds = static_cast<time_t>(fake_now());
    tm utc;
    gmtime_r(&seconds, &utc);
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
  time_t at = static_cast<time_t>(seconds);
  tm utc;
  gmtime_r(&at, &utc);
  char name[64];
  size_t n = std::strftime(name, sizeof name, "%Y-%m-%d_%H.%M.%S", &utc);
  std::snprintf(name + n, sizeof name - n, ".%06d.log", millisecond);
  return name;
}
