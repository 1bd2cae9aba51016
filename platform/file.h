// Files with Windows semantics: access, sharing and disposition on create.
// Sharing is honoured between the product's own processes: an open for
// writing, or a reader that does not share reading, excludes every other
// handle but readers that share writing; a reader that does not share
// writing excludes writers; and a delete fails while any of the product's
// handles is open. Only regular files are opened, and a symbolic link at
// the path is never followed.
#pragma once
#include <cstdint>
#include "platform/error_codes.h"
#include "platform/process.h"
#include "platform/wide.h"

namespace platform {

using file_handle = intptr_t;
inline constexpr file_handle INVALID_FILE = -1;

inline constexpr uint32_t GENERIC_READ = 0x80000000u;
inline constexpr uint32_t GENERIC_WRITE = 0x40000000u;

inline constexpr uint32_t FILE_SHARE_READ = 1;
inline constexpr uint32_t FILE_SHARE_WRITE = 2;
inline constexpr uint32_t FILE_SHARE_DELETE = 4;

inline constexpr uint32_t CREATE_NEW = 1;     // fails with 80 when it exists
inline constexpr uint32_t CREATE_ALWAYS = 2;  // a new file, or an existing one emptied
inline constexpr uint32_t OPEN_EXISTING = 3;
inline constexpr uint32_t OPEN_ALWAYS = 4;

// The POSIX implementation creates files with mode 0600. A file that another
// handle deletes while this one is being opened gives 2, as a missing one.
error_code create_file(const wchar* path, uint32_t access, uint32_t share,
                       uint32_t disposition, file_handle* out);
error_code write_file(file_handle file, const void* data, uint32_t size, uint32_t* written);
error_code read_file(file_handle file, void* data, uint32_t size, uint32_t* read);
// Moves the position of the next read or write to `offset` bytes from the start.
error_code seek_file(file_handle file, uint64_t offset);
// Makes what was written to the file durable, through any handle of it.
error_code flush_file(file_handle file);
// From now on every write through `file` goes to the file's end, wherever
// another handle of it has written meanwhile.
error_code append_to_file(file_handle file);
error_code file_size(file_handle file, uint64_t* size);
error_code close_file(file_handle file);
error_code delete_file(const wchar* path);
// Deletes the file that `file` holds open without sharing, which `path`
// names; 2 when `path` no longer names that file. The handle stays open.
error_code delete_open_file(file_handle file, const wchar* path);
// Gives the file at `from` the name `to`, never replacing another file:
// 183 when `to` exists.
error_code move_file(const wchar* from, const wchar* to);
// Gives the file at `from` the name `to`, replacing any file there in one
// step: whoever opens `to` finds the old file or the new one, never none.
error_code move_file_replacing(const wchar* from, const wchar* to);
// When the file was last written, in UTC.
error_code file_write_time(file_handle file, system_time* time);

// Owns a handle and closes it once, on every path.
class unique_file {
 public:
  unique_file() = default;
  explicit unique_file(file_handle file) : file_(file) {}
  ~unique_file() { reset(); }
  unique_file(const unique_file&) = delete;
  unique_file& operator=(const unique_file&) = delete;

  file_handle get() const { return file_; }
  // Where an open stores its handle; whatever was held is closed first.
  file_handle* out() {
    reset();
    return &file_;
  }
  // Gives up ownership without closing.
  file_handle release() {
    file_handle file = file_;
    file_ = INVALID_FILE;
    return file;
  }
  void reset() {
    if (file_ != INVALID_FILE) close_file(file_);
    file_ = INVALID_FILE;
  }

 private:
  file_handle file_ = INVALID_FILE;
};

}  // namespace platform
