// The upload frame's throughput on run-log text, against a bare
// lzo1x_1_compress loop (the same compressor with its work memory and
// output kept between calls) and against memcpy of the same bytes.
//
//   bench_frame TEXT_DIR
//
// writes TEXT_DIR/runlog-<size>.txt (for lzop) and one JSON line per size:
// seconds per call of each contender, and the frame's length.
#include <lzo/lzo1x.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_files.h"
#include "measure.h"
#include "run_log_text.h"
#include "shipping/upload_frame.h"

namespace {

bool measure(const char* text_dir, size_t size, int rounds, int repetitions) {
  const std::string text = run_log_text(size, 1);
  const auto n = static_cast<uint32_t>(size);
  const size_t capacity = frame_capacity(n);
  std::vector<unsigned char> frame(capacity), copy(size);
  std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
  const auto* source = reinterpret_cast<const unsigned char*>(text.data());

  std::string path = std::string(text_dir) + "/runlog-" + std::to_string(size) + ".txt";
  if (!write_file(path, text.data(), text.size())) {
    std::fprintf(stderr, "bench_frame: cannot write %s\n", path.c_str());
    return false;
  }
  if (lzo_init() != LZO_E_OK) return false;

  uint32_t frame_length = 0;
  lzo_uint stream_length = 0;
  bool failed = false;
  auto framed = [&] {
    for (int i = 0; i < repetitions; ++i) {
      uint32_t length = static_cast<uint32_t>(capacity);
      if (frame_for_upload(source, n, frame.data(), &length) != 0) failed = true;
      frame_length = length;
    }
    keep(frame.data());
  };
  auto bare = [&] {
    for (int i = 0; i < repetitions; ++i) {
      lzo_uint length = capacity - 5;
      if (lzo1x_1_compress(source, n, frame.data() + 5, &length, work.data()) != LZO_E_OK)
        failed = true;
      stream_length = length;
    }
    keep(frame.data());
  };
  auto copied = [&] {
    for (int i = 0; i < repetitions; ++i) {
      std::memcpy(copy.data(), source, size);
      keep(copy.data());
    }
  };
  // Once each before timing: every page of every buffer is then mapped.
  framed();
  bare();
  copied();
  auto samples = interleave(rounds, {framed, bare, copied});
  if (failed) {
    std::fprintf(stderr, "bench_frame: the compressor failed\n");
    return false;
  }
  const double per_call = 1.0 / repetitions;
  std::printf(
      "{\"size\": %zu, \"text\": \"%s\", \"frame_s\": %s, \"lzo_s\": %s, \"memcpy_s\": %s, "
      "\"frame_bytes\": %u, \"lzo_stream_bytes\": %lu, \"rounds\": %d}\n",
      size, path.c_str(), json_summary(summarize(samples[0]), per_call).c_str(),
      json_summary(summarize(samples[1]), per_call).c_str(),
      json_summary(summarize(samples[2]), per_call).c_str(), frame_length,
      static_cast<unsigned long>(stream_length), rounds);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_frame TEXT_DIR\n");
    return 2;
  }
  // 1 MiB: many calls per sample, so that one sample is tens of ms.
  if (!measure(argv[1], size_t{1} << 20, 41, 16)) return 1;
  if (!measure(argv[1], size_t{64} << 20, 15, 1)) return 1;
  return 0;
}
