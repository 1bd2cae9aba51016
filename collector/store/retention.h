// --retain-days: a thread that deletes, at start and then hourly, the runs
// that started more than that many days ago. The counters that they made
// stay, so the dashboard's charts do not change.
#pragma once
#include <condition_variable>
#include <mutex>
#include <thread>

#include "collector/store/log_store.h"

class retention {
 public:
  retention(log_store* store, int days);
  ~retention();  // stops the thread and waits for it
  retention(const retention&) = delete;
  retention& operator=(const retention&) = delete;

 private:
  void run();

  log_store* store_;
  int days_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};
