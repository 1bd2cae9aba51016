#include "runlog/queue_bounds.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/unix_time.h"
#include "runlog/pending_log.h"
#include "runlog/run_ending.h"
#include "runlog/run_log_name.h"

namespace {

struct pending_entry {
  std::u16string name;
  uint64_t size = 0;
  int64_t time = 0;  // seconds since 1970
  bool gone = false;
};

// Each pending log's size and time, oldest first. A look shares everything
// and so takes no lock: a live log, or one that another exit is sending, is
// seen without being disturbed. A log that cannot be looked at (a link, one
// deleted meanwhile) is left out.
std::vector<pending_entry> pending_entries(const log_folder& folder) {
  std::vector<pending_entry> entries;
  for_each_pending_log(folder, [&](const char16_t* name) {
    platform::unique_file file;
    if (platform::create_file(
            folder.handle(), name, platform::GENERIC_READ,
            platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE | platform::FILE_SHARE_DELETE,
            platform::OPEN_EXISTING, file.out()) != platform::ERROR_SUCCESS)
      return;
    pending_entry entry{.name = name};
    platform::system_time time;
    if (platform::file_size(file.get(), &entry.size) != platform::ERROR_SUCCESS ||
        !run_log_time(name, &time))
      return;
    entry.time = platform::unix_seconds(time);
    entries.push_back(std::move(entry));
  });
  std::sort(entries.begin(), entries.end(), [](const pending_entry& a, const pending_entry& b) {
    return a.time != b.time ? a.time < b.time : a.name < b.name;
  });
  return entries;
}

}  // namespace

uint32_t prune_pending_logs(const log_folder& folder, const queue_bounds& bounds, int64_t now) {
  std::vector<pending_entry> logs = pending_entries(folder);
  uint64_t count = logs.size(), bytes = 0;
  for (const pending_entry& log : logs) bytes += log.size;
  uint32_t pruned = 0;
  // Held from the look at its end to its deletion, so that a live log is
  // refused and one that another exit holds is left to it.
  const auto prune = [&](pending_entry& log, bool clean_only) {
    held_log held;
    if (held.take(folder, log.name.c_str()) != platform::ERROR_SUCCESS) return;
    if (clean_only && !ended_cleanly(held.file())) return;
    if (held.pruned() != platform::ERROR_SUCCESS) return;
    log.gone = true;
    --count;
    bytes -= log.size;
    ++pruned;
  };
  for (pending_entry& log : logs) {
    if (now - log.time > bounds.age_seconds) prune(log, false);
  }
  const auto over = [&] { return count > bounds.logs || bytes > bounds.bytes; };
  for (bool clean_only : {true, false}) {
    for (pending_entry& log : logs) {
      if (!over()) return pruned;
      if (!log.gone) prune(log, clean_only);
    }
  }
  return pruned;
}
