// A setting that the collector reads again from its file on SIGHUP: readers
// take the version in force and keep it for as long as they use it, so a
// request checked against the old keys or certificate finishes with them
// while the next one sees the new.
#pragma once
#include <memory>
#include <mutex>
#include <utility>

template <typename T>
class reloadable {
 public:
  explicit reloadable(std::shared_ptr<const T> first) : current_(std::move(first)) {}

  std::shared_ptr<const T> get() const {
    std::lock_guard lock(mutex_);
    return current_;
  }
  void set(std::shared_ptr<const T> next) {
    std::lock_guard lock(mutex_);
    current_ = std::move(next);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const T> current_;
};
