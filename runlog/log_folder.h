// The log folder: where this run writes its log, and the queue of the logs
// that earlier runs left for delivery (see run_log.h and pending_log.h).
// Its last level is opened without following a link, and every file of it
// is then reached through that open folder by its name alone: a link put
// there (to a folder of the user's own files) is never written, read or
// emptied through, nor is a folder renamed into its place later.
#pragma once
#include <functional>
#include <memory>

#include "platform/error_codes.h"
#include "platform/folder.h"
#include "platform/wide.h"

class log_folder {
 public:
  log_folder() = default;
  // A folder that is there already, by its path, opened as make() opens it.
  explicit log_folder(const char16_t* path);
  // The folder at `path` that another process opened and handed down open
  // as `folder`, which this one then owns.
  log_folder(const char16_t* path, platform::folder_handle folder);

  // Extends `base` (the application-data folder) by the three levels
  // company, product and "logs", creating each, and opens the last: 0, 161
  // when a join fails, the creation's code, or the open's (1921 when "logs"
  // is a link). The path holds as far as it got when a level fails.
  platform::error_code make(const char16_t* base, const char16_t* company,
                            const char16_t* product);

  const char16_t* path() const { return path_; }

  // The open folder, in which its files are named; INVALID_FOLDER when it
  // did not open. Copies of the log folder share it.
  platform::folder_handle handle() const {
    return folder_ != nullptr ? folder_->get() : platform::INVALID_FOLDER;
  }

  // The folder and `name` joined into `out`, MAX_PATH_UNITS units; false
  // when it does not fit.
  bool join(const char16_t* name, char16_t* out) const;

  // Calls `each` with the name of every entry that matches `pattern` ('*'
  // and '?') and is no folder, until `each` returns false. 0 when the
  // search ran to its end or was stopped; 2 when nothing matched, or the
  // search's code.
  platform::error_code search(const char16_t* pattern,
                              const std::function<bool(const char16_t*)>& each) const;

 private:
  platform::error_code open();

  char16_t path_[platform::MAX_PATH_UNITS] = {};
  std::shared_ptr<const platform::unique_folder> folder_;
};
