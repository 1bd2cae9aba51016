#include "runlog/log_directory.h"

#include <cstdio>
#include <initializer_list>

#include "platform/directory.h"
#include "platform/file.h"
#include "platform/message_box.h"
#include "platform/path.h"
#include "platform/process.h"
#include "runlog/log_writer.h"

char16_t log_directory[platform::MAX_PATH_UNITS];
char16_t log_file_name[platform::MAX_PATH_UNITS];

namespace {

// How many fresh names a run tries when others of its user have taken them.
constexpr int name_attempts = 50;
// How many clock readings wait for the millisecond to change.
constexpr int clock_readings = 1000000;

// Formats the name for `now` into log_file_name; false when it does not fit.
bool format_log_name(const platform::system_time& now) {
  char name[platform::MAX_PATH_UNITS];
  int n = std::snprintf(name, sizeof name, "%04d-%02d-%02d_%02d.%02d.%02d.%06d.log", now.year,
                        now.month, now.day, now.hour, now.minute, now.second, now.milliseconds);
  if (n < 0 || static_cast<size_t>(n) >= sizeof name) return false;
  return platform::wide_from_ascii(log_file_name, platform::MAX_PATH_UNITS, name);
}

bool same_millisecond(const platform::system_time& a, const platform::system_time& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second && a.milliseconds == b.milliseconds;
}

void wait_for_next_millisecond(platform::system_time* now) {
  platform::system_time later;
  for (int i = 0; i < clock_readings; ++i) {
    platform::get_system_time(&later);
    if (!same_millisecond(later, *now)) break;
  }
  *now = later;
}

}  // namespace

platform::error_code make_log_directory(const char16_t* company, const char16_t* product) {
  for (const char16_t* level : {company, product, u"logs"}) {
    if (!platform::path_append(log_directory, level)) return platform::ERROR_BAD_PATHNAME;
    platform::error_code error = platform::create_directory(log_directory);
    if (error != platform::ERROR_SUCCESS && error != platform::ERROR_ALREADY_EXISTS) return error;
  }
  return platform::ERROR_SUCCESS;
}

platform::error_code open_run_log() {
  platform::system_time now;
  platform::get_system_time(&now);
  platform::error_code error = platform::ERROR_SUCCESS;
  for (int attempt = 0; attempt < name_attempts; ++attempt) {
    if (attempt > 0) wait_for_next_millisecond(&now);
    if (!format_log_name(now)) {
      platform::message_box(u"Failed to construct name of log file");
      return platform::ERROR_INSUFFICIENT_BUFFER;
    }
    if (platform::wide_length(log_directory) + platform::wide_length(log_file_name) >=
        platform::MAX_PATH_UNITS)
      return platform::ERROR_INSUFFICIENT_BUFFER;
    char16_t path[platform::MAX_PATH_UNITS];
    platform::wide_copy(path, platform::MAX_PATH_UNITS, log_directory);
    if (!platform::path_append(path, log_file_name)) return platform::ERROR_BAD_PATHNAME;
    // Created new, never over another run's file: a name that is taken
    // means another run, live or not yet uploaded, owns that log.
    platform::file_handle file;
    error = platform::create_file(path, platform::GENERIC_WRITE,
                                  platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE,
                                  platform::CREATE_NEW, &file);
    if (error == platform::ERROR_SUCCESS) {
      run_log = file;
      return platform::ERROR_SUCCESS;
    }
    if (error != platform::ERROR_FILE_EXISTS) return error;
  }
  return error;
}
