// Fills an SQLite store with COUNT runs, each a small log of its own taken
// in as an upload is (its facts read, its text compressed, its excerpt in
// the full-text index), from several threads at once, as the collector's
// workers store them: a rare word in 10 logs, a common one in every
// second, so that the pages of /logs can be timed at that size.
//
//   bench_pages DB COUNT RARE COMMON
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "collector/intake/received_log.h"
#include "collector/store/sqlite_log_store.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: bench_pages DB COUNT RARE COMMON\n");
    return 2;
  }
  std::string error;
  std::unique_ptr<log_store> store = open_sqlite_store(argv[1], &error);
  if (!store) {
    std::fprintf(stderr, "bench_pages: %s\n", error.c_str());
    return 1;
  }
  const long count = std::atol(argv[2]);
  const std::string rare = argv[3], common = argv[4];
  const long every_rare = std::max(1L, count / 10);
  const auto now = static_cast<int64_t>(std::time(nullptr));
  std::atomic<long> next{0}, failed{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 16; ++t) {
    writers.emplace_back([&] {
      for (long n; (n = next++) < count;) {
        // A run a second, the last one now: each dated by its name.
        time_t started = static_cast<time_t>(now - (count - n));
        tm utc{};
        gmtime_r(&started, &utc);
        char name[40];
        std::strftime(name, sizeof name, "%Y-%m-%d_%H.%M.%S.000000.log", &utc);
        std::string text = "META:stub:version = 1." + std::to_string(n % 7) +
                           "\r\nMETA:stub:product = Kestrune\r\nSTUB:stub:run " +
                           std::to_string(n) + " of worker " + std::to_string(n % 97) +
                           (n % every_rare == 3 ? " " + rare : "") +
                           (n % 2 == 0 ? " " + common : "") +
                           "\r\nSTUB:stub:Finalizing\r\nSTUB:stub:Closing log\r\n";
        received_log log;
        run_name parsed;
        std::string reason;
        if (!read_text(text, 64u << 20, &log) || !parse_run_name(name, &parsed, &reason)) {
          ++failed;
          continue;
        }
        log.name = parsed;
        if (store->store_log(log, "127.0.0.1", now).result != store_result::stored) ++failed;
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  if (failed > 0) {
    std::fprintf(stderr, "bench_pages: %ld logs not stored\n", failed.load());
    return 1;
  }
  return 0;
}
