// The version-information block of an executable file (its VS_VERSIONINFO).
#pragma once
#include <cstdint>
#include "platform/error_codes.h"
#include "platform/wide.h"

namespace platform {

// The block's size in bytes; 0 when the file carries none or cannot be read.
uint32_t file_version_info_size(const wchar* path);

// Copies the block into `block` of `size` bytes; false on failure.
bool file_version_info(const wchar* path, uint32_t size, void* block);

// Walks the block to `sub_block` (for example
// "\StringFileInfo\040904B0\FileVersion", keys compared without regard to
// case) and points `value` into the block. For a string, `length` counts
// characters. False when the path is not in the block or the block is damaged.
bool version_query_value(const void* block, const wchar* sub_block, const void** value,
                         uint32_t* length);

}  // namespace platform
