// The back-off of a log folder whose collector cannot take its logs: after
// an answer that asks to wait (503 Service Unavailable, 429 Too Many
// Requests), a refused upload key, a server that cannot be reached, a
// secure channel that fails or settings that name no destination, no upload is made from the
// folder until a later time, which each further failure in a row moves
// later still. The state lives in the folder (shipping/delivery_state.h), so
// that every product and sender on it honours it.
#pragma once
#include <cstdint>
#include <string_view>

#include "platform/error_codes.h"
#include "runlog/log_folder.h"
#include "shipping/http_transport.h"

namespace shipping {

// The wait after the first failure, doubled after each further one, up to
// the longest; an answer's Retry-After lengthens it, never beyond the
// longest either.
inline constexpr int64_t first_wait_seconds = 60;
inline constexpr int64_t longest_wait_seconds = 24 * 60 * 60;

// The sweep's side of it. Each change reads the state file afresh and
// writes it at once, so that the sweeps of other processes keep what this
// one changed and the other way round.
class delivery_backoff {
 public:
  // The folder's state at the sweep's start.
  explicit delivery_backoff(const log_folder& folder);

  // Whether the log `name` may be offered now: any while the folder is
  // due, else only `own_crash_log` (when not null), this run's own.
  bool may_offer(const char16_t* name, const char16_t* own_crash_log) const;

  // `count` logs were pruned unsent: the next delivered upload tells of them.
  void add_dropped(uint32_t count);

  // How many dropped logs the next upload tells of (X-Logs-Dropped).
  uint32_t dropped() const { return told_; }

  // After an upload that failed with `result`, answered with `answer`
  // (status 0 when no answer came): true when the failure is one to wait
  // after, the folder's next attempt then moved later and `reason`, when
  // not empty, kept for the next run's log.
  bool failed(platform::error_code result, const http_answer& answer,
              std::string_view reason = {});

  // After an upload that was delivered: the wait is over, the dropped logs
  // that it told of have been told, and no failure is left to tell.
  void delivered();

 private:
  const log_folder& folder_;
  bool due_ = true;
  uint32_t told_ = 0;
};

// Whether the logs of `folder` may be offered at `now` (seconds since
// 1970): no failure is waited out, or its wait has passed.
bool delivery_due(const log_folder& folder, int64_t now);

}  // namespace shipping
