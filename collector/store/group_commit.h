// Uploads that arrive together, stored in one transaction: one commit, and
// one wait for the disk, for all of them. Each caller's upload waits in a
// queue; whichever caller finds no batch being written takes the waiting
// ones as a batch and writes it, and every caller of the batch gets its
// outcome once the transaction that holds it is committed. A batch is
// bounded in bytes, and a log over the largest size kept whole is written
// alone, after the small ones waiting with it, so that they never wait for
// its transaction in the queue.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "collector/store/log_store.h"

struct pending_upload {
  const received_log* log;
  const std::string* client;
  int64_t received;
  store_outcome outcome;
};

class group_commit {
 public:
  // Writes a batch, every upload's outcome set; a failure of one upload
  // must leave the others' outcomes as they would be alone.
  using write_batch = std::function<void(const std::vector<pending_upload*>& batch)>;

  group_commit(uint64_t batch_bytes, write_batch write);
  group_commit(const group_commit&) = delete;
  group_commit& operator=(const group_commit&) = delete;

  // Returns once the upload's batch has been written.
  store_outcome store(const received_log& log, const std::string& client, int64_t received);

  // How many uploads wait for a batch to take them.
  size_t queued();

 private:
  struct waiting {
    pending_upload* upload;
    bool done = false;
  };
  // The next batch, taken out of the queue (the lock held).
  std::vector<waiting*> take_batch();

  const uint64_t batch_bytes_;
  const write_batch write_;
  std::mutex lock_;
  std::condition_variable written_;
  std::deque<waiting*> queue_;
  bool writing_ = false;
  bool large_passed_ = false;  // the large log at the head has let one batch go first
};

// The bytes of a batch, by default: enough for hundreds of small logs, and
// under a second of writing at a disk's pace.
inline constexpr uint64_t default_batch_bytes = 8u << 20;
