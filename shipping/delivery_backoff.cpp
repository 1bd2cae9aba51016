/*
 * Decides whether a folder's logs may be uploaded now, and records how uploads went. The wait and
 * the count of dropped logs live in the state file, which is read afresh before a change. The
 * object keeps only due_, fixed when it is made, so that a later failure shows in the result of
 * failed and not in may_offer, and told_, the dropped logs that the next upload reports.
 */
#include "shipping/delivery_backoff.h"

#include <algorithm>
#include <string_view>

#include "platform/unix_time.h"
#include "shipping/collection_request.h"
#include "shipping/delivery_state.h"
#include "shipping/retry_after.h"

namespace shipping {
namespace {

// A next attempt further ahead than the longest wait reads as 0, so a clock set back cannot hold
// the folder longer.
delivery_state current_state(const log_folder& folder, int64_t now) {
  return read_delivery_state(folder, now, longest_wait_seconds);
}

// Statuses by which a server asks its clients to come back later.
bool asks_to_wait(uint32_t status) { return status == 503 || status == 429; }

// Failures that every other log of the folder would meet too.
bool waits_after(platform::error_code result, const http_answer& answer) {
  // An answer decides by its status alone, so a 404 or 500 starts no wait; `result` counts only
  // when no answer came.
  if (answer.status != 0) return asks_to_wait(answer.status) || upload_key_refused(answer);
  return server_unreachable(result) || secure_channel_failure(result) ||
         result == ERROR_INTERNET_INVALID_URL;
}

// The wait after `failures` failures in a row (at least one).
int64_t backoff_wait(uint32_t failures) {
  int64_t wait = first_wait_seconds;
  // The waits run 60, 120, 240 and so on; the twelfth would be 122880 and is cut to 86400.
  // Stopping there also keeps the doubling from overflowing.
  for (uint32_t i = 1; i < failures && wait < longest_wait_seconds; ++i) wait *= 2;
  return std::min(wait, longest_wait_seconds);
}

}  // namespace

delivery_backoff::delivery_backoff(const log_folder& folder) : folder_(folder) {
  const int64_t now = platform::unix_seconds_now();
  const delivery_state state = current_state(folder_, now);
  due_ = state.next_attempt <= now;
  told_ = state.dropped;
}

bool delivery_backoff::may_offer(const char16_t* name, const char16_t* own_crash_log) const {
  return due_ ||
         (own_crash_log != nullptr && std::u16string_view(own_crash_log) == std::u16string_view(name));
}

void delivery_backoff::add_dropped(uint32_t count) {
  if (count == 0) return;
  delivery_state state = current_state(folder_, platform::unix_seconds_now());
  state.dropped = count > UINT32_MAX - state.dropped ? UINT32_MAX : state.dropped + count;
  write_delivery_state(folder_, state);
  told_ = state.dropped;
}

bool delivery_backoff::failed(platform::error_code result, const http_answer& answer,
                              std::string_view reason) {
  if (!waits_after(result, answer)) return false;
  const bool answered = answer.status != 0;
  const int64_t now = platform::unix_seconds_now();
  delivery_state state = current_state(folder_, now);
  if (state.failures < UINT32_MAX) ++state.failures;
  int64_t wait = backoff_wait(state.failures);
  if (asks_to_wait(answer.status))
    wait = std::max(wait, retry_after_seconds(answer, now).value_or(0));
  // Capped again because Retry-After may exceed the longest wait, and current_state would read
  // such a time back as no wait at all.
  state.next_attempt = now + std::min(wait, longest_wait_seconds);
  state.last_status = answer.status;
  state.last_error = answered ? platform::ERROR_SUCCESS : result;
  write_delivery_state(folder_, state);
  if (!reason.empty()) write_delivery_reason(folder_, reason);
  return true;
}

void delivery_backoff::delivered() {
  // Written even when nothing seems to change, so that a state file that
  // was malformed goes too.
  const delivery_state before = current_state(folder_, platform::unix_seconds_now());
  // Logs that another process dropped since told_ was set stay counted: 5 in the file less 3 told
  // leaves 2. The other fields return to their defaults, which ends the wait.
  write_delivery_state(folder_, {.dropped = before.dropped - std::min(before.dropped, told_)});
  write_delivery_reason(folder_, "");
  told_ = 0;
}

bool delivery_due(const log_folder& folder, int64_t now) {
  return current_state(folder, now).next_attempt <= now;
}

}  // namespace shipping
