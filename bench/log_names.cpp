#include "log_names.h"

#include <ctime>

#include "platform/utf.h"
#include "platform/wide.h"
#include "runlog/run_log_name.h"

namespace {

// 2026-12-21 00:00:00 UTC.
constexpr time_t first_run = 1797811200;
constexpr uint32_t per_second = 1000;

}  // namespace

std::string pending_log_name(uint32_t index) {
  time_t seconds = first_run + index / per_second;
  struct tm utc;
  gmtime_r(&seconds, &utc);
  platform::system_time time = {.year = static_cast<uint16_t>(utc.tm_year + 1900),
                                .month = static_cast<uint16_t>(utc.tm_mon + 1),
                                .day_of_week = static_cast<uint16_t>(utc.tm_wday),
                                .day = static_cast<uint16_t>(utc.tm_mday),
                                .hour = static_cast<uint16_t>(utc.tm_hour),
                                .minute = static_cast<uint16_t>(utc.tm_min),
                                .second = static_cast<uint16_t>(utc.tm_sec),
                                .milliseconds = static_cast<uint16_t>(index % per_second)};
  char16_t name[platform::MAX_PATH_UNITS];
  if (!format_run_log_name(time, ".log", name)) return {};
  return platform::path_to_system(name);
}
