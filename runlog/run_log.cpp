#include "runlog/run_log.h"

#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/unix_time.h"
#include "runlog/log_writer.h"
#include "runlog/run_log_name.h"

namespace {

// How many fresh names a run tries when others of its user have taken them.
constexpr int name_attempts = 50;
// How long a run waits at most for the clock's millisecond to change, in
// sleeps of a millisecond: a clock that stands still costs a run no more.
constexpr int clock_waits = 20;

constexpr char log_extension[] = ".log";
// A name that no sweep takes for a log's, no longer than the log's own.
constexpr char unnamed_extension[] = ".new";

bool same_millisecond(const platform::system_time& a, const platform::system_time& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second && a.milliseconds == b.milliseconds;
}

void wait_for_next_millisecond(platform::system_time* now) {
  platform::system_time later;
  for (int i = 0; i < clock_waits; ++i) {
    platform::sleep_milliseconds(1);
    platform::get_system_time(&later);
    if (!same_millisecond(later, *now)) break;
  }
  *now = later;
}

}  // namespace

platform::error_code run_log::create(const log_folder& folder) {
  close();
  folder_ = folder;
  // A folder that did not open is not there to hold a log.
  if (folder_.handle() == platform::INVALID_FOLDER) return platform::ERROR_PATH_NOT_FOUND;
  platform::system_time now;
  platform::get_system_time(&now);
  platform::unique_file file;
  char16_t unnamed[platform::MAX_PATH_UNITS];
  platform::error_code error = platform::ERROR_SUCCESS;
  for (int attempt = 0; attempt < name_attempts; ++attempt) {
    if (attempt > 0) wait_for_next_millisecond(&now);
    if (!format_run_log_name(now, log_extension, name_)) {
      platform::message_box(u"Failed to construct name of log file");
      return platform::ERROR_INSUFFICIENT_BUFFER;
    }
    if (platform::wide_length(folder_.path()) + platform::wide_length(name_) >=
        platform::MAX_PATH_UNITS)
      return platform::ERROR_INSUFFICIENT_BUFFER;
    // Only where its path can be told (stub.get_log_path gives it).
    char16_t path[platform::MAX_PATH_UNITS];
    if (!folder_.join(name_, path)) return platform::ERROR_BAD_PATHNAME;
    if (file.get() == platform::INVALID_FILE) {
      if (!format_run_log_name(now, unnamed_extension, unnamed))
        return platform::ERROR_BAD_PATHNAME;
      // Appending: a process forked from this one shares the handle, and a
      // worker of the run that is a process of its own appends its error
      // reports to this log: each line lands whole after the others.
      error = platform::create_file(folder_.handle(), unnamed, platform::FILE_APPEND_DATA,
                                    platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE,
                                    platform::CREATE_NEW, file.out());
      // Another run is making its log in the same millisecond.
      if (error == platform::ERROR_FILE_EXISTS) continue;
      if (error != platform::ERROR_SUCCESS) return error;
    }
    // Never over another run's file: a name that is taken means another
    // run, live or not yet uploaded, owns that log.
    error = platform::move_file(folder_.handle(), unnamed, name_);
    if (error == platform::ERROR_SUCCESS) {
      *file_.out() = file.release();
      write_log_to(file_.get());
      return platform::ERROR_SUCCESS;
    }
    if (error != platform::ERROR_ALREADY_EXISTS) break;
  }
  if (file.get() != platform::INVALID_FILE) {
    file.reset();
    platform::delete_file(folder_.handle(), unnamed);
  }
  return error;
}

void run_log::close() {
  if (!is_open()) return;
  write_log_to(platform::INVALID_FILE);
  file_.reset();
}

void run_log::make_durable() const {
  if (name_[0] == 0) return;
  // Sharing everything, so that another exit that holds the log to upload
  // it does not keep it from being made durable.
  platform::unique_file file;
  if (platform::create_file(
          folder_.handle(), name_, platform::GENERIC_READ,
          platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE | platform::FILE_SHARE_DELETE,
          platform::OPEN_EXISTING, file.out()) == platform::ERROR_SUCCESS)
    platform::flush_file(file.get());
}

uint32_t remove_stale_unnamed_logs(const log_folder& folder, int64_t now) {
  uint32_t removed = 0;
  folder.search(u"*.new", [&](const char16_t* name) {
    if (!is_unnamed_log_name(name)) return true;
    // Shared with nobody: a run that is making its log holds it, and the
    // open fails.
    platform::unique_file file;
    platform::system_time written;
    if (platform::create_file(folder.handle(), name, platform::GENERIC_READ, 0,
                              platform::OPEN_EXISTING, file.out()) == platform::ERROR_SUCCESS &&
        platform::file_write_time(file.get(), &written) == platform::ERROR_SUCCESS &&
        now - platform::unix_seconds(written) > unnamed_log_lifetime &&
        platform::delete_open_file(file.get(), folder.handle(), name) == platform::ERROR_SUCCESS)
      ++removed;
    return true;
  });
  return removed;
}
