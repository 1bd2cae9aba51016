// The resources carried in the executable's own image.
#pragma once
#include <cstdint>
#include "platform/error_codes.h"
#include "platform/wide.h"

namespace platform {

// A resource type or name: an ordinal when `name` is null, else a string
// compared without regard to case.
struct resource_id {
  uint16_t ordinal;
  const wchar* name;
};

// Finds type/name in the image, language neutral preferred. On success
// `data` points at bytes that stay valid for the life of the process.
// 1812 without a resource section, 1813 without the type, 1814 without the name.
error_code find_resource(resource_id type, resource_id name, const void** data, uint32_t* size);

}  // namespace platform
