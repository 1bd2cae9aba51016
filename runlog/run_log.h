// This run's log, from its creation to its close. It is made under a name
// that no sweep takes (NAME.new), locked, and only then given its own name,
// so that no other run's exit ever sees it unlocked; while it is open the
// log writer writes into it. Once closed it is one of the folder's pending
// logs (pending_log.h) until a sweep delivers it.
#pragma once
#include <cstdint>

#include "platform/error_codes.h"
#include "platform/file.h"
#include "platform/wide.h"
#include "runlog/log_folder.h"

class run_log {
 public:
  run_log() = default;
  run_log(const run_log&) = delete;
  run_log& operator=(const run_log&) = delete;
  ~run_log() { close(); }

  // Creates the log in `folder`, never over an existing file, and makes it
  // the one the log writer writes to: 0, 122 when the name does not fit,
  // 161 when a join fails, or the creation's code.
  platform::error_code create(const log_folder& folder);

  bool is_open() const { return file_.get() != platform::INVALID_FILE; }

  // The log's file name alone: the last name tried when the creation failed,
  // empty before it.
  const char16_t* name() const { return name_; }

  // The folder and the name joined; false when they do not fit.
  bool path(char16_t* out) const { return folder_.join(name_, out); }

  // Ends the writing: the writer writes nowhere, and the log is pending.
  void close();

  // Makes the log durable if it is still in the folder (a sender at work
  // may have delivered it already). The close does not: the exit does, as
  // every log outlives its run until a sender delivers it.
  void make_durable() const;

 private:
  log_folder folder_;
  char16_t name_[platform::MAX_PATH_UNITS] = {};
  platform::unique_file file_;
};

// How long a log may keep the name it is made under (NAME.new). A run ends
// with it named, but one killed in between leaves the file behind; a sweep
// deletes such a file once it is older than this and no run holds it.
inline constexpr int64_t unnamed_log_lifetime = 24 * 60 * 60;

// Deletes the files of `folder` named as a log is made (NAME.new) whose last
// write lies more than unnamed_log_lifetime before `now` (seconds since
// 1970) and that no process holds; returns how many it deleted.
uint32_t remove_stale_unnamed_logs(const log_folder& folder, int64_t now);
