// Files with Windows semantics: access, sharing and disposition on create.
// Sharing is honoured between the product's own processes: an open for
// writing excludes other writers and every reader that does not share
// writing, and a delete fails while any of the product's handles is open.
#pragma once
#include <cstdint>
#include "platform/error_codes.h"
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

// The POSIX implementation creates files with mode 0600.
error_code create_file(const wchar* path, uint32_t access, uint32_t share,
                       uint32_t disposition, file_handle* out);
error_code write_file(file_handle file, const void* data, uint32_t size, uint32_t* written);
error_code read_file(file_handle file, void* data, uint32_t size, uint32_t* read);
error_code flush_file(file_handle file);
error_code file_size(file_handle file, uint64_t* size);
error_code close_file(file_handle file);
error_code delete_file(const wchar* path);

}  // namespace platform
