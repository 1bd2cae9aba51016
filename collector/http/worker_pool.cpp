#include "collector/http/worker_pool.h"

worker_pool::worker_pool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

worker_pool::~worker_pool() { stop(); }

void worker_pool::post(job work) {
  {
    std::lock_guard hold(lock_);
    if (!stopping_) {
      waiting_.push_back(std::move(work));
      wake_.notify_one();
      return;
    }
  }
  work(false);
}

void worker_pool::stop() {
  std::deque<job> cancelled;
  {
    std::lock_guard hold(lock_);
    stopping_ = true;
    cancelled.swap(waiting_);
    wake_.notify_all();
  }
  for (job& work : cancelled) work(false);
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void worker_pool::work() {
  for (;;) {
    job next;
    {
      std::unique_lock hold(lock_);
      wake_.wait(hold, [this] { return stopping_ || !waiting_.empty(); });
      if (stopping_) return;
      next = std::move(waiting_.front());
      waiting_.pop_front();
    }
    next(true);
  }
}
