// The cost of one log_line (prefix, message, CR LF: three writes through
// the platform layer) against three raw write(2) calls of the same bytes on
// the same descriptor.
//
//   bench_log_writer DIR
//
// writes DIR/log-writer.log (emptied before every sample) and one JSON line:
// seconds per line of each contender.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "measure.h"
#include "platform/file.h"
#include "runlog/log_writer.h"

namespace {

constexpr int lines_per_sample = 20000;
constexpr int rounds = 41;

const char prefix[] = "STUB:stub:";
const char message[] = "Setting working directory to: /home/user/.local/share/Morvell/Kestrune";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_log_writer DIR\n");
    return 2;
  }
  std::string path = std::string(argv[1]) + "/log-writer.log";
  std::u16string wide(path.begin(), path.end());  // the bench's folders are ASCII
  // Opened as the launcher opens its run log.
  platform::file_handle file;
  if (platform::create_file(platform::ANY_FOLDER, wide.c_str(), platform::FILE_APPEND_DATA,
                            platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE,
                            platform::CREATE_ALWAYS, &file) != platform::ERROR_SUCCESS) {
    std::fprintf(stderr, "bench_log_writer: cannot create %s\n", path.c_str());
    return 1;
  }
  write_log_to(file);
  // The POSIX layer's handle is the descriptor itself.
  const int fd = static_cast<int>(file);

  bool failed = false;
  auto through_log_line = [&] {
    for (int i = 0; i < lines_per_sample; ++i) log_line(true, message, prefix);
  };
  auto raw_writes = [&] {
    for (int i = 0; i < lines_per_sample; ++i) {
      if (write(fd, prefix, sizeof prefix - 1) != sizeof prefix - 1) failed = true;
      if (write(fd, message, sizeof message - 1) != sizeof message - 1) failed = true;
      if (write(fd, "\r\n", 2) != 2) failed = true;
    }
  };
  // Every sample starts from an empty file, so that both write the same
  // offsets of a file of the same size.
  auto empty_file = [&] {
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) failed = true;
  };
  empty_file();
  through_log_line();
  raw_writes();
  auto samples = interleave(rounds, {through_log_line, raw_writes}, empty_file);
  write_log_to(platform::INVALID_FILE);
  platform::close_file(file);
  if (failed) {
    std::fprintf(stderr, "bench_log_writer: a write failed\n");
    return 1;
  }
  const double per_line = 1.0 / lines_per_sample;
  std::printf("{\"log_line_s\": %s, \"raw_write_s\": %s, \"bytes_per_line\": %zu, \"rounds\": %d}\n",
              json_summary(summarize(samples[0]), per_line).c_str(),
              json_summary(summarize(samples[1]), per_line).c_str(),
              sizeof prefix + sizeof message, rounds);
  return 0;
}
