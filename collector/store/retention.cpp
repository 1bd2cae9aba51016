/*
 * Each pass turns the retention period into a cutoff time and hands it to the store; a failed pass
 * is only logged.
 */
#include "collector/store/retention.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "collector/text/time_text.h"

// `thread_` is declared last, so the lock, condition and flag exist before `run` uses them.
retention::retention(log_store* store, int days)
    : store_(store), days_(days), thread_([this] { run(); }) {}

retention::~retention() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void retention::run() {
  using namespace std::chrono;
  std::unique_lock guard(lock_);
  while (!stopping_) {
    // Unlocked while deleting, so the destructor can set `stopping_` meanwhile.
    guard.unlock();
    int64_t now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    // 30 days gives now - 2592000; widened first, so the product cannot overflow an int.
    int64_t cutoff = now - int64_t{days_} * 86400, removed = 0;
    if (!store_->remove_runs_before(cutoff, &removed)) {
      std::fputs("collector: retention could not delete old runs now; trying again in an hour\n",
                 stderr);
    } else if (removed > 0) {
      std::string line = "collector: retention deleted " + std::to_string(removed) +
                         " runs started before " + utc_iso(cutoff) + "\n";
      std::fputs(line.c_str(), stderr);
    }
    guard.lock();
    // The predicate is tested before sleeping, so a stop requested during the deletion is not
    // missed.
    wake_.wait_for(guard, hours(1), [this] { return stopping_; });
  }
}
