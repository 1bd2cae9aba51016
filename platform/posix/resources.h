// The POSIX implementation of the image's resources and of the version block.
#pragma once
#include <cstdint>

#include "platform/resources.h"
#include "platform/version_info.h"

namespace platform::posix {

// Reads the process's own image through /proc/self/exe; the resource
// section is mapped on first use and stays mapped for the process's life.
error_code find_resource(resource_id type, resource_id name, const void** data, uint32_t* size);

// The version block (type 16, id 1) of the ELF file at `path`.
uint32_t file_version_info_size(const wchar* path);
bool file_version_info(const wchar* path, uint32_t size, void* block);

bool version_query_value(const void* block, const wchar* sub_block, const void** value,
                         uint32_t* length);

}  // namespace platform::posix
