// The process that the Win32 platform's tests start: an image without
// resources, and the far end of a detached start and of a capture of
// standard error that nobody reads.
//
//   win32_child resources   exit code: find_resource's result
//   win32_child inherited N writes "from the child" to its descriptor N
//   win32_child stderr DIR  captures 1 MiB of standard error in DIR; exit 0
//                           when the capture holds it all, in order
#include "platform/file.h"
#include "platform/resources.h"
#include "platform/stderr_capture.h"

// After the seam's headers, whose names windows.h defines as macros.
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// The byte at `at` of what is written: no run repeats within a chunk.
char pattern(size_t at) { return static_cast<char>('a' + (at * 7 + at / 251) % 26); }

// A mebibyte through each of the three ways to standard error in turn:
// the C stream, the runtime's descriptor and the system's handle.
int capture_stderr(const char* folder) {
  std::string narrow = folder;
  std::u16string where(narrow.begin(), narrow.end());
  platform::unique_folder open;
  platform::unique_file capture;
  if (platform::open_folder(where.c_str(), open.out()) != 0 ||
      platform::create_capture_file(u"stderr", capture.out()) != 0 ||
      platform::redirect_standard_error(capture.get()) != 0) {
    return 2;
  }
  constexpr size_t total = 1 << 20, chunk = 4096;
  std::vector<char> written(total);
  for (size_t i = 0; i < total; ++i) written[i] = pattern(i);
  for (size_t at = 0, way = 0; at < total; at += chunk, way = (way + 1) % 3) {
    const char* part = written.data() + at;
    DWORD n = 0;
    bool ok = way == 0   ? std::fwrite(part, 1, chunk, stderr) == chunk && std::fflush(stderr) == 0
              : way == 1 ? _write(2, part, chunk) == static_cast<int>(chunk)
                         : WriteFile(GetStdHandle(STD_ERROR_HANDLE), part, chunk, &n, nullptr) &&
                               n == chunk;
    if (!ok) return 3;
  }
  std::vector<char> read(total + 1);
  uint32_t got = 0;
  if (platform::read_file(capture.get(), read.data(), static_cast<uint32_t>(read.size()), &got) !=
      0) {
    return 4;
  }
  return got == total && std::memcmp(read.data(), written.data(), total) == 0 ? 0 : 5;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "resources") return resources();
  if (mode == "inherited" && argc > 2) return inherited(std::atoi(argv[2]));
  if (mode == "stderr" && argc > 2) return capture_stderr(argv[2]);
  return 64;
}
