// A fixed number of threads that run the work that waits on the store, kept
// off the event loop, in two lanes: the ordinary one (uploads of logs kept
// whole, pages), and the one of logs over the largest size kept whole,
// which are expanded one at a time (liblzo2 expands only into a buffer of
// the whole declared size) on one worker at most, so that an ordinary
// upload never waits behind them. In each lane the clients' networks take
// turns, a job at a time, so that under contention one network has its
// share of the lane and no more, and alone it has all of it. A job that
// waits longer than the pool's bound is not run.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class worker_pool {
 public:
  enum class lane { ordinary, large };
  // How a job is called: to run, or not to, because the pool stops or the
  // job waited past the bound.
  enum class call { run, stopping, waited_too_long };
  using job = std::function<void(call)>;

  worker_pool(unsigned threads, std::chrono::milliseconds longest_wait);
  ~worker_pool();  // stop()
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;

  void post(lane which, const std::string& network, job work);
  // Calls the jobs that have waited past the bound (waited_too_long).
  void cancel_late();
  // Lets the jobs that are running end, cancels those still waiting, and
  // joins the threads. Jobs posted later are cancelled at once.
  void stop();

 private:
  using steady = std::chrono::steady_clock;
  struct waiting {
    job work;
    steady::time_point since;
  };
  // The jobs of one lane, by network, and the networks in the order of
  // their next turns.
  struct queue {
    std::unordered_map<std::string, std::deque<waiting>> by_network;
    std::deque<std::string> turns;
    void push(const std::string& network, waiting work);
    waiting pop();
    // Moves the jobs posted before `before` into `late`.
    void take_late(steady::time_point before, std::vector<job>* late);
    void take_all(std::vector<job>* all);
  };

  void work();

  const std::chrono::milliseconds longest_wait_;
  std::mutex lock_;
  std::condition_variable wake_;
  queue lanes_[2];
  bool large_running_ = false;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};
