/*
 * Measures progress since the newest sample at least one window old.
 */
#include "collector/http/rate_window.h"

bool rate_window::moving(uint64_t total, steady::time_point now) {
  // back() is valid because the constructor seeds one sample and trimming keeps one.
  if (now - samples_.back().first >= std::chrono::seconds(1)) samples_.emplace_back(now, total);
  steady::time_point window_start = now - window_;
  while (samples_.size() > 1 && samples_[1].first <= window_start) samples_.pop_front();
  if (samples_.front().first > window_start) return true;
  return total - samples_.front().second >= least_;
}
