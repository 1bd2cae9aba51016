/*
 * Turns a broken-down UTC time into whole seconds since 1970 by calendar arithmetic alone, so the
 * process's time zone plays no part.
 */
#include "platform/unix_time.h"

#include <chrono>

namespace platform {

int64_t unix_seconds(const system_time& time) {
  using namespace std::chrono;
  const sys_days day{year{time.year} / month{time.month} / std::chrono::day{time.day}};
  return (day.time_since_epoch() + hours{time.hour} + minutes{time.minute} + seconds{time.second})
             / seconds{1};
}

int64_t unix_seconds_now() {
  system_time now;
  get_system_time(&now);
  return unix_seconds(now);
}

}  // namespace platform
