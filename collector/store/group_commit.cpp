#include "collector/store/group_commit.h"

#include <new>
#include <utility>

#include "collector/intake/text_compression.h"

namespace {

// A log cut to its head and tail is over the largest size kept whole.
bool writes_alone(const pending_upload& upload) { return upload.log->left_out > 0; }

}  // namespace

group_commit::group_commit(uint64_t batch_bytes, write_batch write)
    : batch_bytes_(batch_bytes), write_(std::move(write)) {}

std::vector<group_commit::waiting*> group_commit::take_batch() {
  std::vector<waiting*> batch;
  // A large log goes first only once one batch of small ones has gone
  // before it, so that it is never put off for ever.
  if (!queue_.empty() && writes_alone(*queue_.front()->upload) && large_passed_) {
    large_passed_ = false;
    batch.push_back(queue_.front());
    queue_.pop_front();
    return batch;
  }
  uint64_t bytes = 0;
  for (auto at = queue_.begin(); at != queue_.end();) {
    const pending_upload& upload = *(*at)->upload;
    uint64_t size = stored_bytes(upload.log->blocks);
    if (writes_alone(upload) || (!batch.empty() && bytes + size > batch_bytes_)) {
      ++at;
      continue;
    }
    bytes += size;
    batch.push_back(*at);
    at = queue_.erase(at);
  }
  if (batch.empty()) {
    batch.push_back(queue_.front());
    queue_.pop_front();
  } else {
    large_passed_ = !queue_.empty() && writes_alone(*queue_.front()->upload);
  }
  return batch;
}

store_outcome group_commit::store(const received_log& log, const std::string& client,
                                  int64_t received) {
  pending_upload upload{&log, &client, received, {}};
  waiting me{&upload};
  std::unique_lock lock(lock_);
  queue_.push_back(&me);
  while (!me.done) {
    if (writing_) {
      written_.wait(lock);
      continue;
    }
    writing_ = true;
    std::vector<waiting*> batch = take_batch();
    lock.unlock();
    std::vector<pending_upload*> uploads;
    for (waiting* each : batch) uploads.push_back(each->upload);
    try {
      write_(uploads);
    } catch (const std::bad_alloc&) {
      // Answered 503, as an upload alone would be; the next batch goes on.
      for (pending_upload* each : uploads) each->outcome = {.error = "out of memory"};
    }
    lock.lock();
    for (waiting* each : batch) each->done = true;
    writing_ = false;
    written_.notify_all();
  }
  return upload.outcome;
}

size_t group_commit::queued() {
  std::lock_guard lock(lock_);
  return queue_.size();
}
