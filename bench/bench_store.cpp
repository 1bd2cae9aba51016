// The collector's store and crash finder on the uploads that broke them: a
// stderr marker followed by 64 MiB of line feeds. Prints JSON lines for
// bench.py: the crash finder's time on that log against a log of the same
// size in ordinary lines and against SHA-256 of it (work per byte, not per
// line); the database's size after storing highly compressible logs
// against the bytes that were sent; and the dashboard's queries on that
// store against the same queries on a store of one log.
#include <lzo/lzoconf.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/measure.h"
#include "collector/intake/text_compression.h"
#include "collector/store/sqlite_log_store.h"
#include "collector/text/content_hash.h"

namespace {

constexpr size_t log_size = size_t{64} << 20;

std::string marker_log(int n, char fill) {
  // One version for all: the store of many differs from the store of one
  // only in its texts.
  std::string text = "META:stub:version = 1.0\r\nSTUB:stub:run " + std::to_string(n) +
                     "\r\nSTUB:stub:Contents of python stderr:\r\n";
  if (fill == '\n') {
    text.resize(log_size, '\n');
  } else {
    while (text.size() < log_size) text += "progress line " + std::to_string(text.size()) +
                                           " of a run that writes ordinary lines to stderr\r\n";
    text.resize(log_size);
  }
  return text;
}

std::string frame_of(const std::string& text) {
  std::string stream;
  if (!compress_text(text, &stream)) std::abort();
  std::string frame = "\xF0";
  for (int shift : {24, 16, 8, 0}) frame += static_cast<char>(text.size() >> shift);
  return frame + stream;
}

uint64_t database_bytes(const std::string& db) {
  uint64_t total = 0;
  for (const char* suffix : {"", "-wal"}) {
    std::error_code ignored;
    uint64_t size = std::filesystem::file_size(db + suffix, ignored);
    if (!ignored) total += size;
  }
  return total;
}

void dashboard(log_store* store) {
  summary totals;
  std::vector<crash_group> groups;
  if (!store->read_summary(&totals) || !store->read_crash_groups(&groups)) std::abort();
  keep(&totals);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || lzo_init() != LZO_E_OK) {
    std::fputs("usage: bench_store WORK_FOLDER LOG_COUNT\n", stderr);
    return 2;
  }
  const std::string work = argv[1];
  const int count = std::atoi(argv[2]);

  {
    std::string feeds = marker_log(0, '\n'), lines = marker_log(0, 'x');
    auto samples = interleave(5, {[&] { keep(find_crash(feeds).signature.data()); },
                                  [&] { keep(find_crash(lines).signature.data()); },
                                  [&] { keep(content_hash_hex(feeds).data()); }});
    std::printf("{\"what\": \"crash_finder\", \"feeds_s\": %s, \"lines_s\": %s, "
                "\"sha256_s\": %s}\n",
                json_summary(summarize(samples[0]), 1).c_str(),
                json_summary(summarize(samples[1]), 1).c_str(),
                json_summary(summarize(samples[2]), 1).c_str());
  }

  std::string error;
  const std::string small_db = work + "/one.db", large_db = work + "/many.db";
  auto small = open_sqlite_store(small_db, &error);
  auto large = open_sqlite_store(large_db, &error);
  if (!small || !large) {
    std::fprintf(stderr, "bench_store: %s\n", error.c_str());
    return 1;
  }
  const log_limits limits;
  uint64_t sent = 0;
  double upload_s = 0;
  for (int n = 0; n < count; ++n) {
    std::string frame = frame_of(marker_log(n, '\n'));
    sent += frame.size();
    double start = seconds_now();
    received_log log;
    std::string reason;
    if (receive_frame(std::move(frame), limits, &log, &reason) != frame_status::ok ||
        large->store_log(log, "bench", 1800000000 + n).result != store_result::stored ||
        (n == 0 && small->store_log(log, "bench", 1800000000).result != store_result::stored)) {
      std::fprintf(stderr, "bench_store: upload %d failed: %s\n", n, reason.c_str());
      return 1;
    }
    upload_s += seconds_now() - start;
  }
  large.reset();
  large = open_sqlite_store(large_db, &error);
  if (!large) {
    std::fprintf(stderr, "bench_store: %s\n", error.c_str());
    return 1;
  }
  std::printf("{\"what\": \"store\", \"logs\": %d, \"log_bytes\": %zu, \"sent\": %llu, "
              "\"database\": %llu, \"upload_s\": %.6g}\n",
              count, log_size, static_cast<unsigned long long>(sent),
              static_cast<unsigned long long>(database_bytes(large_db)), upload_s / count);

  auto samples = interleave(50, {[&] { dashboard(large.get()); }, [&] { dashboard(small.get()); }});
  std::printf("{\"what\": \"dashboard\", \"many_s\": %s, \"one_s\": %s}\n",
              json_summary(summarize(samples[0]), 1).c_str(),
              json_summary(summarize(samples[1]), 1).c_str());
  large.reset();
  small.reset();
  for (const std::string& db : {small_db, large_db}) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db + suffix);
  }
  return 0;
}
