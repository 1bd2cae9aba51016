// The logs that runs left in the log folder for delivery, and one of them
// taken for sending. A pending log is a file whose name is a run log's
// (run_log_name.h); nothing else in the folder is ever read or deleted as
// one, whatever its name ends with.
#pragma once
#include <functional>

#include "platform/error_codes.h"
#include "platform/file.h"
#include "platform/wide.h"
#include "runlog/log_folder.h"

// Calls `each` with the name of the pending logs of `folder` in turn, until
// it returns false: log_folder::search's code.
platform::error_code search_pending_logs(const log_folder& folder,
                                         const std::function<bool(const char16_t*)>& each);

// Calls `each` with the name of every pending log of `folder` in turn:
// log_folder::search's code.
platform::error_code for_each_pending_log(const log_folder& folder,
                                          const std::function<void(const char16_t*)>& each);

// Whether `folder` holds a pending log; the search stops at the first.
bool has_pending_log(const log_folder& folder);

// Deletes the pending log `name` unsent: the application asked for its logs
// to be neither uploaded nor kept.
void discard_pending_log(const log_folder& folder, const char16_t* name);

// A pending log taken for sending. It is held without sharing from its read
// to its deletion, so that a live log is refused and another exit skips this
// one meanwhile: no two exits send the same log. When the holder goes, the
// log stays pending for a later sweep, unless it was delivered.
class held_log {
 public:
  held_log() = default;
  held_log(const held_log&) = delete;
  held_log& operator=(const held_log&) = delete;

  // Takes the pending log `name` of `folder`: 0, 161 when the name does not
  // fit, or the open's code (32 for a log that is live or held elsewhere).
  platform::error_code take(const log_folder& folder, const char16_t* name);

  platform::file_handle file() const { return file_.get(); }

  // A collector has the log: it leaves the folder.
  void delivered() { remove(); }

  // The log leaves the folder unsent, to keep the queue within its bounds:
  // 0, or the deletion's code.
  platform::error_code pruned() { return remove(); }

 private:
  platform::error_code remove();

  log_folder folder_;
  char16_t name_[platform::MAX_PATH_UNITS] = {};
  platform::unique_file file_;
};
