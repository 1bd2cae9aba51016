// The process that the Win32 platform's tests start: an image without
// resources, and the far end of a detached start and of a capture of
// standard error that nobody reads.
//
//   win32_child resources   exit code: find_resource's result
//   win32_child inherited N writes "from the child" to its descriptor N
//   win32_child stderr      captures 1 MiB of standard error; exit 0 when
//                           the capture holds it all, in order
//   win32_child echo read|unread
//                           the same with the copy to the original standard
//                           error, which the parent reads or not, then "!"
//                           through write_original_stderr; exit 0 when the
//                           capture keeps its head and tail, its middle
//                           wholly given back or wholly there, and the last
//                           write went through only to a reader
#include "platform/file.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "platform/stderr_capture.h"
#include "platform/stderr_echo.h"

// After the seam's headers, whose names windows.h defines as macros.
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "windows/child_pattern.h"

namespace {

int resources() {
  const void* data = nullptr;
  uint32_t size = 0;
  return static_cast<int>(platform::find_resource({10, nullptr}, {1, nullptr}, &data, &size));
}

int inherited(int number) {
  const char text[] = "from the child";
  return _write(number, text, sizeof text - 1) == sizeof text - 1 ? 0 : 1;
}

constexpr size_t total = win32_child_stderr_bytes;
// What the capture keeps at each end behind the copy.
constexpr size_t kept = 64 * 1024;

bool start_capture(platform::unique_file* capture) {
  platform::keep_process_arguments(0, nullptr);
  return platform::create_capture_file(u"stderr", capture->out()) == 0 &&
         platform::redirect_standard_error(capture->get()) == 0;
}

// A mebibyte through each of the three ways to standard error in turn:
// the C stream, the runtime's descriptor and the system's handle.
bool write_mebibyte(std::vector<char>* written) {
  constexpr size_t chunk = 4096;
  written->resize(total);
  for (size_t i = 0; i < total; ++i) (*written)[i] = win32_child_pattern(i);
  for (size_t at = 0, way = 0; at < total; at += chunk, way = (way + 1) % 3) {
    const char* part = written->data() + at;
    DWORD n = 0;
    bool ok = way == 0   ? std::fwrite(part, 1, chunk, stderr) == chunk && std::fflush(stderr) == 0
              : way == 1 ? _write(2, part, chunk) == static_cast<int>(chunk)
                         : WriteFile(GetStdHandle(STD_ERROR_HANDLE), part, chunk, &n, nullptr) &&
                               n == chunk;
    if (!ok) return false;
  }
  return true;
}

// The whole capture, from its start.
std::vector<char> captured(const platform::unique_file& capture) {
  std::vector<char> read(total + 1);
  uint32_t got = 0;
  if (platform::read_file(capture.get(), read.data(), static_cast<uint32_t>(read.size()), &got) !=
      0)
    got = 0;
  read.resize(got);
  return read;
}

int capture_stderr() {
  platform::unique_file capture;
  std::vector<char> written;
  if (!start_capture(&capture)) return 2;
  if (!write_mebibyte(&written)) return 3;
  return captured(capture) == written ? 0 : 5;
}

int echo_stderr(bool read) {
  platform::unique_file capture;
  std::vector<char> written;
  if (!start_capture(&capture) || !platform::start_stderr_echo(capture.get(), kept, kept))
    return 2;
  if (!write_mebibyte(&written)) return 3;
  platform::finish_stderr_echo();
  if (platform::write_original_stderr("!", 1) != read) return 4;
  std::vector<char> got = captured(capture);
  if (got.size() != total || std::memcmp(got.data(), written.data(), kept) != 0 ||
      std::memcmp(got.data() + total - kept, written.data() + total - kept, kept) != 0)
    return 5;
  // Given back where the file system can (wine's refuses), and never in
  // part: what it passed wholly zeroed, or wholly there.
  const std::vector<char> zeros(total - 2 * kept);
  const bool released = std::memcmp(got.data() + kept, zeros.data(), zeros.size()) == 0;
  const bool intact = std::memcmp(got.data() + kept, written.data() + kept, zeros.size()) == 0;
  return released || intact ? 0 : 6;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "resources") return resources();
  if (mode == "inherited" && argc > 2) return inherited(std::atoi(argv[2]));
  if (mode == "stderr") return capture_stderr();
  if (mode == "echo" && argc > 2) return echo_stderr(std::string(argv[2]) == "read");
  return 64;
}
