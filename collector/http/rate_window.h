// Whether a transfer keeps moving: at least a number of bytes in every
// window of time, a window that slides with each look. A total deadline
// proportional to what a client announces lets a client that sends its
// bulk and then a byte now and then hold what it sent for as long as its
// announcement allows; a rate over a window cuts it one window after it
// slowed down, whatever it announced.
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

class rate_window {
 public:
  using steady = std::chrono::steady_clock;

  rate_window(uint64_t least, std::chrono::milliseconds window, steady::time_point start)
      : least_(least), window_(window), samples_{{start, 0}} {}

  // The transfer's bytes so far, at `now`: false when the window that ends
  // now brought fewer than `least` of them. Until a whole window has passed
  // since the start, it is moving.
  bool moving(uint64_t total, steady::time_point now);

 private:
  uint64_t least_;
  std::chrono::milliseconds window_;
  // (time, bytes so far): the newest that is a window old or older, then
  // those since, at most one a second.
  std::deque<std::pair<steady::time_point, uint64_t>> samples_;
};
