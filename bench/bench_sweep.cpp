// The log sweep at exit, run on its own over a prepared log directory.
//
//   bench_sweep make-logs DIR COUNT SIZE   COUNT logs of SIZE bytes of run-log
//                                          text, each with its own content
//   bench_sweep frames DIR OUT             OUT/NAME.frame: the upload frame of
//                                          every DIR/NAME.log (for the peer)
//   bench_sweep sweep DIR HOST URL         sweep_logs() over DIR, uploads on,
//                                          logs deleted once delivered; HOST
//                                          as __logging_host (https:// for
//                                          the secure channel)
//
// sweep prints one JSON line: the seconds that sweep_logs took, its result
// and how many logs are left.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_files.h"
#include "log_names.h"
#include "measure.h"
#include "platform/wide.h"
#include "run_log_text.h"
#include "shipping/log_sweep.h"
#include "shipping/destination.h"
#include "shipping/socket_transport.h"
#include "shipping/tls_transport.h"
#include "shipping/upload_frame.h"

namespace {

bool read_file(const std::string& path, std::string* out) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char buffer[1 << 16];
  size_t n;
  out->clear();
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) out->append(buffer, n);
  bool done = std::ferror(file) == 0;
  std::fclose(file);
  return done;
}

// The *.log names of a folder, sorted.
std::vector<std::string> log_names(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* folder = opendir(dir.c_str())) {
    while (dirent* entry = readdir(folder)) {
      std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0) names.push_back(name);
    }
    closedir(folder);
  }
  std::sort(names.begin(), names.end());
  return names;
}

int make_logs(const std::string& dir, unsigned count, size_t size) {
  for (unsigned i = 0; i < count; ++i) {
    std::string name = "/" + pending_log_name(i);
    std::string text = run_log_text(size, i + 1);
    if (!write_file(dir + name, text.data(), text.size())) {
      std::fprintf(stderr, "bench_sweep: cannot write %s%s\n", dir.c_str(), name.c_str());
      return 1;
    }
  }
  return 0;
}

int make_frames(const std::string& dir, const std::string& out) {
  std::string data;
  for (const std::string& name : log_names(dir)) {
    if (!read_file(dir + "/" + name, &data)) return 1;
    std::vector<char> frame(frame_capacity(static_cast<uint32_t>(data.size())));
    auto length = static_cast<uint32_t>(frame.size());
    if (frame_for_upload(data.data(), static_cast<uint32_t>(data.size()), frame.data(), &length) !=
            0 ||
        !write_file(out + "/" + name + ".frame", frame.data(), length)) {
      std::fprintf(stderr, "bench_sweep: cannot frame %s\n", name.c_str());
      return 1;
    }
  }
  return 0;
}

int sweep(const std::string& dir, const std::string& host, const std::string& url) {
  char16_t folder[platform::MAX_PATH_UNITS], wide_host[256], wide_url[256];
  // ASCII only: the bench's own folders, host and path.
  if (!platform::wide_from_ascii(folder, platform::MAX_PATH_UNITS, dir.c_str()) ||
      !platform::wide_from_ascii(wide_host, 256, host.c_str()) ||
      !platform::wide_from_ascii(wide_url, 256, url.c_str())) {
    std::fprintf(stderr, "bench_sweep: a folder, host or path is too long\n");
    return 2;
  }
  const std::optional<shipping::destination> to = shipping::parse_destination(wide_host);
  shipping::socket_transport plain;
  shipping::tls_transport secure("");
  double start = seconds_now();
  platform::error_code result = sweep_logs(
      {.folder = log_folder(folder), .host = wide_host, .url = wide_url, .retention = {}},
      to && to->tls ? static_cast<shipping::http_transport&>(secure) : plain);
  double elapsed = seconds_now() - start;
  std::printf("{\"sweep_s\": %.6f, \"result\": %u, \"left\": %zu}\n", elapsed, result,
              log_names(dir).size());
  return result == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "make-logs" && argc == 5)
    return make_logs(argv[2], static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)),
                     std::strtoull(argv[4], nullptr, 10));
  if (command == "frames" && argc == 4) return make_frames(argv[2], argv[3]);
  if (command == "sweep" && argc == 5) return sweep(argv[2], argv[3], argv[4]);
  std::fprintf(stderr,
               "usage: bench_sweep make-logs DIR COUNT SIZE | frames DIR OUT | "
               "sweep DIR HOST URL\n");
  return 2;
}
