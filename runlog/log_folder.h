// The log folder: where this run writes its log, and the queue of the logs
// that earlier runs left for delivery (see run_log.h and pending_log.h).
#pragma once
#include "platform/error_codes.h"
#include "platform/wide.h"

class log_folder {
 public:
  log_folder() = default;
  // A folder that is there already, by its path.
  explicit log_folder(const char16_t* path);

  // Extends `base` (the application-data folder) by the three levels
  // company, product and "logs", creating each: 0, 161 when a join fails, or
  // the creation's code. The path holds as far as it got when a level fails.
  platform::error_code make(const char16_t* base, const char16_t* company,
                            const char16_t* product);

  const char16_t* path() const { return path_; }

  // The folder and `name` joined into `out`, MAX_PATH_UNITS units; false
  // when it does not fit.
  bool join(const char16_t* name, char16_t* out) const;

 private:
  char16_t path_[platform::MAX_PATH_UNITS] = {};
};
