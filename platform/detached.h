// A process that outlives this one, and the sealed block of bytes by which
// it knows that this product started it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/error_codes.h"
#include "platform/file.h"
#include "platform/wide.h"

namespace platform {

// A handle that the started process finds open under a number of its own.
struct inherited_handle {
  file_handle handle = INVALID_FILE;
  int number = -1;
};

inline constexpr size_t MAX_INHERITED_HANDLES = 3;

// What start_detached starts. Every array is made ahead (detached_command),
// so that the start itself allocates nothing and calls nothing that a
// process of many threads may not call between a fork and an exec.
struct detached_start {
  const char* path = nullptr;   // the executable, in the system's encoding
  char* const* argv = nullptr;  // null-terminated
  char* const* envp = nullptr;  // null-terminated
  inherited_handle handles[MAX_INHERITED_HANDLES];
  size_t handle_count = 0;
};

// Starts a process detached from this one, for a process that is about to
// end: in a session of its own, its standard streams on the null device,
// hang-ups ignored, its working directory the root, and no handle of this
// process open in it but `handles`. It is this process's child until this
// one ends, and then the system's: nothing is left for this process's
// parent to reap, and nothing that reads this process's output waits for
// it. 0 once the executable runs; the code of the fork or of the exec that
// failed.
error_code start_detached(const detached_start& start);

// Makes a block of `size` bytes that nobody can change once made, in a
// handle that no process started later inherits but through start_detached.
error_code make_sealed_block(const void* data, uint32_t size, file_handle* out);

// Reads the block at `handle` into `data` of `capacity` bytes and its size
// into `size`: 0, or 13 when `handle` is anything but a block that
// make_sealed_block made (whatever bytes it holds), 122 when it does not fit.
error_code read_sealed_block(file_handle handle, void* data, uint32_t capacity, uint32_t* size);

// The arrays of a detached_start, owned: the executable's path, the
// arguments, and this process's environment as it is when made.
class detached_command {
 public:
  detached_command() = default;
  // The arrays point into the strings: never copied.
  detached_command(const detached_command&) = delete;
  detached_command& operator=(const detached_command&) = delete;

  void make(const wchar* path, std::vector<std::string> arguments);
  // Points `start`'s path and arrays at this command's, which must outlive it.
  void fill(detached_start* start) const;

 private:
  std::string path_;
  std::vector<std::string> arguments_;
  std::vector<std::string> environment_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

}  // namespace platform
