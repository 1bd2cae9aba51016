// A fixed number of threads that run jobs in the order they were given:
// the work that waits on the store, kept off the event loop.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class worker_pool {
 public:
  // A job is called with true to run, or with false when the pool stops
  // before it ran, so that it can still let its caller go.
  using job = std::function<void(bool run)>;

  explicit worker_pool(unsigned threads);
  ~worker_pool();  // stop()
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;

  void post(job work);
  // Lets the jobs that are running end, cancels those still waiting, and
  // joins the threads. Jobs posted later are cancelled at once.
  void stop();

 private:
  void work();

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<job> waiting_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};
