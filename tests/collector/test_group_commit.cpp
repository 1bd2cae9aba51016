// Group commit: which uploads go into one batch, with a writer of the
// test's own that records the batches and holds the first one until the
// others wait.
#include "collector/store/group_commit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "collector/intake/text_compression.h"

namespace {

received_log log_of(const std::string& text, uint64_t max_log_size = 64u << 20) {
  received_log log;
  EXPECT_TRUE(read_text(text, max_log_size, &log));
  return log;
}

struct recorder {
  std::mutex lock;
  std::vector<std::vector<std::string>> batches;  // the logs' clients, as written
  group_commit* commits = nullptr;
  size_t hold_until = 0;  // the first batch waits until this many wait behind it

  void write(const std::vector<pending_upload*>& batch) {
    bool first = false;
    {
      std::lock_guard guard(lock);
      first = batches.empty();
      batches.emplace_back();
      for (pending_upload* upload : batch) {
        batches.back().push_back(*upload->client);
        upload->outcome.result = store_result::stored;
        upload->outcome.id = static_cast<int64_t>(batches.size());
      }
    }
    while (first && commits->queued() < hold_until) std::this_thread::yield();
  }
};

// Each case: the logs that wait behind a first small one (their clients,
// and whether each is over the largest size kept whole), the batch's bound
// as a count of small logs, the sizes of the batches written after the
// first, in order, and the log alone in the last one, if any.
struct batching_case {
  const char* what;
  std::vector<std::pair<std::string, bool>> waiting;
  uint64_t bound_in_small_logs;
  std::vector<size_t> then;
  std::string alone_last;
};

TEST(GroupCommit, UploadsThatWaitTogetherAreOneBatchWithinItsBoundAndALargeLogAlone) {
  const std::vector<batching_case> cases = {
      {"all that waited, together", {{"b", false}, {"c", false}, {"d", false}}, 100, {3}, ""},
      {"the bound in bytes parts them", {{"b", false}, {"c", false}, {"d", false}}, 2, {2, 1},
       ""},
      {"a large log alone, after the small ones", {{"L", true}, {"b", false}, {"c", false}},
       100, {2, 1}, "L"},
  };
  const std::string small_text(1000, 's');
  for (const batching_case& test : cases) {
    SCOPED_TRACE(test.what);
    recorder record;
    // Small logs of one text each take the same stored size.
    const uint64_t small_size = stored_bytes(log_of(small_text).blocks);
    group_commit commits(small_size * test.bound_in_small_logs,
                         [&](const std::vector<pending_upload*>& batch) { record.write(batch); });
    record.commits = &commits;
    record.hold_until = test.waiting.size();
    std::vector<received_log> logs;
    for (const auto& [client, large] : test.waiting) {
      logs.push_back(large ? log_of(std::string(200000, 'L'), 1000) : log_of(small_text));
    }
    received_log first = log_of(small_text);
    std::thread leader([&] { EXPECT_EQ(commits.store(first, "a", 1).id, 1); });
    while (commits.queued() > 0 || [&] {
      std::lock_guard guard(record.lock);
      return record.batches.empty();
    }()) {
      std::this_thread::yield();
    }
    std::vector<std::thread> others;
    std::vector<store_outcome> outcomes(logs.size());
    for (size_t n = 0; n < logs.size(); ++n) {
      others.emplace_back(
          [&, n] { outcomes[n] = commits.store(logs[n], test.waiting[n].first, 1); });
    }
    leader.join();
    for (std::thread& other : others) other.join();

    ASSERT_EQ(record.batches.size(), test.then.size() + 1);
    EXPECT_EQ(record.batches[0], std::vector<std::string>{"a"});
    for (size_t n = 0; n < test.then.size(); ++n) {
      EXPECT_EQ(record.batches[n + 1].size(), test.then[n]) << "batch " << n + 1;
    }
    if (!test.alone_last.empty()) {
      EXPECT_EQ(record.batches.back(), std::vector<std::string>{test.alone_last});
    }
    // Each caller got the outcome of its own batch.
    for (size_t n = 0; n < logs.size(); ++n) {
      EXPECT_EQ(outcomes[n].result, store_result::stored);
      const std::vector<std::string>& its = record.batches[outcomes[n].id - 1];
      EXPECT_NE(std::ranges::find(its, test.waiting[n].first), its.end());
    }
  }
}

}  // namespace
