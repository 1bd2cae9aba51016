/*
 * Runs posted jobs on a fixed set of threads, taking them from two lanes that one mutex guards
 * together with the two flags. A job is moved out of its queue under the lock and called after the
 * lock is released, so a slow job holds up no poster and may itself post. Whoever removes a job
 * from a queue also calls it, whether to run it or to tell it that it will not run.
 */
#include "collector/http/worker_pool.h"

#include <algorithm>

namespace {

constexpr size_t ordinary = 0, large = 1;

}  // namespace

// A network stands in `turns` once, exactly while it has jobs waiting. Jobs posted by a, a, b are
// therefore popped as a, b, a.
void worker_pool::queue::push(const std::string& network, waiting work) {
  std::deque<waiting>& jobs = by_network[network];
  if (jobs.empty()) turns.push_back(network);
  jobs.push_back(std::move(work));
}

// The lane must not be empty: work() looks at `turns` under the same lock before it calls this.
worker_pool::waiting worker_pool::queue::pop() {
  std::string network = std::move(turns.front());
  turns.pop_front();
  auto found = by_network.find(network);
  waiting next = std::move(found->second.front());
  found->second.pop_front();
  if (found->second.empty()) {
    by_network.erase(found);
  } else {
    turns.push_back(std::move(network));
  }
  return next;
}

void worker_pool::queue::take_late(steady::time_point before, std::vector<job>* late) {
  for (auto it = by_network.begin(); it != by_network.end();) {
    std::deque<waiting>& jobs = it->second;
    // A network's jobs stand in the order of posting, so the first one that is not late ends the
    // search.
    while (!jobs.empty() && jobs.front().since < before) {
      late->push_back(std::move(jobs.front().work));
      jobs.pop_front();
    }
    if (jobs.empty()) {
      turns.erase(std::find(turns.begin(), turns.end(), it->first));
      it = by_network.erase(it);
    } else {
      ++it;
    }
  }
}

void worker_pool::queue::take_all(std::vector<job>* all) {
  take_late(steady::time_point::max(), all);
}

worker_pool::worker_pool(unsigned threads, std::chrono::milliseconds longest_wait)
    : longest_wait_(longest_wait) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

worker_pool::~worker_pool() { stop(); }

void worker_pool::post(lane which, const std::string& network, job work) {
  {
    std::lock_guard hold(lock_);
    if (!stopping_) {
      queue& chosen = lanes_[which == lane::large ? large : ordinary];
      chosen.push(network, {std::move(work), steady::now()});
      wake_.notify_one();
      return;
    }
  }
  // Reached only once the pool is stopping; the job is then called on the poster's own thread.
  work(call::stopping);
}

void worker_pool::cancel_late() {
  std::vector<job> late;
  {
    std::lock_guard hold(lock_);
    steady::time_point before = steady::now() - longest_wait_;
    for (queue& each : lanes_) each.take_late(before, &late);
  }
  for (job& work : late) work(call::waited_too_long);
}

void worker_pool::stop() {
  std::vector<job> cancelled;
  {
    std::lock_guard hold(lock_);
    stopping_ = true;
    for (queue& each : lanes_) each.take_all(&cancelled);
    wake_.notify_all();
  }
  for (job& work : cancelled) work(call::stopping);
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void worker_pool::work() {
  for (;;) {
    job next;
    bool took_large = false;
    {
      std::unique_lock hold(lock_);
      auto large_ready = [this] { return !large_running_ && !lanes_[large].turns.empty(); };
      wake_.wait(hold, [&] {
        return stopping_ || !lanes_[ordinary].turns.empty() || large_ready();
      });
      if (stopping_) return;
      // A large log goes first when the lane is free: it may take one worker
      // and no more, and the others stay with the ordinary lane.
      took_large = large_ready();
      next = lanes_[took_large ? large : ordinary].pop().work;
      large_running_ = large_running_ || took_large;
    }
    next(call::run);
    if (took_large) {
      std::lock_guard hold(lock_);
      large_running_ = false;
      // Workers may have gone back to sleep over a large job that the flag held back, so they are
      // woken to look again.
      wake_.notify_all();
    }
  }
}
