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

// The name of a run log: the UTC time of its opening to the millisecond,
// which is printed in six digits.
constexpr char name_format[] = "%04d-%02d-%02d_%02d.%02d.%02d.%06d%s";
// What the name looks like for four-digit years, '0' standing for a digit.
constexpr char16_t name_shape[] = u"0000-00-00_00.00.00.000000.log";
constexpr char log_extension[] = ".log";
// A name for the moments before the log is locked that no sweep takes for
// a log's, no longer than the log's own.
constexpr char unnamed_extension[] = ".new";

// Formats the name for `now` with `extension` into `out`, a buffer of
// MAX_PATH_UNITS; false when it does not fit.
bool format_log_name(const platform::system_time& now, const char* extension, char16_t* out) {
  char name[platform::MAX_PATH_UNITS];
  int n = std::snprintf(name, sizeof name, name_format, now.year, now.month, now.day, now.hour,
                        now.minute, now.second, now.milliseconds, extension);
  if (n < 0 || static_cast<size_t>(n) >= sizeof name) return false;
  return platform::wide_from_ascii(out, platform::MAX_PATH_UNITS, name);
}

// The log directory and `name` joined into `path`; false when it does not fit.
bool log_path(const char16_t* name, char16_t* path) {
  platform::wide_copy(path, platform::MAX_PATH_UNITS, log_directory);
  return platform::path_append(path, name);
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
  // Every start but the first finds the folder there: one call. Otherwise,
  // or when the whole path does not fit, level by level.
  char16_t whole[platform::MAX_PATH_UNITS];
  platform::wide_copy(whole, platform::MAX_PATH_UNITS, log_directory);
  if (platform::path_append(whole, company) && platform::path_append(whole, product) &&
      platform::path_append(whole, u"logs")) {
    platform::error_code error = platform::create_directory(whole);
    if (error == platform::ERROR_SUCCESS || error == platform::ERROR_ALREADY_EXISTS) {
      platform::wide_copy(log_directory, platform::MAX_PATH_UNITS, whole);
      return platform::ERROR_SUCCESS;
    }
  }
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
  // The log is made under a name that no sweep takes, locked, and only then
  // given its own, which no other run's exit can therefore see unlocked.
  platform::unique_file file;
  char16_t unnamed[platform::MAX_PATH_UNITS];
  platform::error_code error = platform::ERROR_SUCCESS;
  for (int attempt = 0; attempt < name_attempts; ++attempt) {
    if (attempt > 0) wait_for_next_millisecond(&now);
    if (!format_log_name(now, log_extension, log_file_name)) {
      platform::message_box(u"Failed to construct name of log file");
      return platform::ERROR_INSUFFICIENT_BUFFER;
    }
    if (platform::wide_length(log_directory) + platform::wide_length(log_file_name) >=
        platform::MAX_PATH_UNITS)
      return platform::ERROR_INSUFFICIENT_BUFFER;
    char16_t path[platform::MAX_PATH_UNITS];
    if (!log_path(log_file_name, path)) return platform::ERROR_BAD_PATHNAME;
    if (file.get() == platform::INVALID_FILE) {
      char16_t name[platform::MAX_PATH_UNITS];
      if (!format_log_name(now, unnamed_extension, name) || !log_path(name, unnamed))
        return platform::ERROR_BAD_PATHNAME;
      error = platform::create_file(unnamed, platform::GENERIC_WRITE,
                                    platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE,
                                    platform::CREATE_NEW, file.out());
      // Another run is making its log in the same millisecond.
      if (error == platform::ERROR_FILE_EXISTS) continue;
      if (error != platform::ERROR_SUCCESS) return error;
    }
    // Never over another run's file: a name that is taken means another
    // run, live or not yet uploaded, owns that log.
    error = platform::move_file(unnamed, path);
    if (error == platform::ERROR_SUCCESS) {
      run_log = file.release();
      return platform::ERROR_SUCCESS;
    }
    if (error != platform::ERROR_ALREADY_EXISTS) break;
  }
  if (file.get() != platform::INVALID_FILE) {
    file.reset();
    platform::delete_file(unnamed);
  }
  return error;
}

bool is_run_log_name(const char16_t* name) {
  size_t i = 0;
  for (; name_shape[i] != 0; ++i) {
    bool digit = name[i] >= u'0' && name[i] <= u'9';
    if (name_shape[i] == u'0' ? !digit : name[i] != name_shape[i]) return false;
  }
  return name[i] == 0;
}

void make_run_log_durable() {
  char16_t path[platform::MAX_PATH_UNITS];
  if (!log_path(log_file_name, path)) return;
  // Sharing everything, so that another exit that holds the log to upload
  // it does not keep it from being made durable.
  platform::unique_file file;
  if (platform::create_file(path, platform::GENERIC_READ,
                            platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE |
                                platform::FILE_SHARE_DELETE,
                            platform::OPEN_EXISTING, file.out()) == platform::ERROR_SUCCESS)
    platform::flush_file(file.get());
}
