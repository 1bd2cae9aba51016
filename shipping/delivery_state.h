// The log folder's delivery state: a small file beside the pending logs
// (not a *.log, so never taken for one) that every product and sender on
// the folder reads and writes, so that all of them honour one back-off.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error_codes.h"
#include "runlog/log_folder.h"

namespace shipping {

inline constexpr char16_t delivery_state_name[] = u"delivery.state";
// Beside it, why the last delivery failed, in a sentence that the next run's
// log gives once. A file of its own, so that the state's stays as every
// version reads it.
inline constexpr char16_t delivery_reason_name[] = u"delivery.reason";

struct delivery_state {
  int64_t next_attempt = 0;  // seconds since 1970; no upload before it
  uint32_t failures = 0;     // in a row, since the last delivery
  // The last failure: the answer's status when one came, else the
  // request's WinINet code.
  uint32_t last_status = 0;
  platform::error_code last_error = platform::ERROR_SUCCESS;
  // Logs pruned unsent that no delivered upload has told of yet.
  uint32_t dropped = 0;

  bool operator==(const delivery_state&) const = default;
};

// The state that `folder` holds: the empty state for a file that is
// missing, cannot be read or is malformed. A next attempt more than
// `longest_wait` seconds after `now` (written under a clock that was wrong)
// is taken as none.
delivery_state read_delivery_state(const log_folder& folder, int64_t now, int64_t longest_wait);

// Writes `state` to a temporary file that then replaces the folder's at
// once, so that a reader finds the old state or the new, never part of one;
// the empty state removes the file.
platform::error_code write_delivery_state(const log_folder& folder, const delivery_state& state);

// Keeps `reason` (one line of at most a few hundred bytes) as the folder's
// last failure's; an empty one removes it.
platform::error_code write_delivery_reason(const log_folder& folder, std::string_view reason);

// The reason kept, removed as it is read, so that it is told once, its
// control characters made spaces; empty when there is none.
std::string take_delivery_reason(const log_folder& folder);

}  // namespace shipping
