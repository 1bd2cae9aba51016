// What the fuzz targets of the image reader ask of the bytes they are
// given: the same lookups and queries that the launcher makes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/posix/image_resources.h"

// Lists a resource stream, looks up the entries the product reads (by
// ordinal and by name) and, when there is a version block, queries it.
void query_resources(platform::posix::bytes res);

// Queries a version block of `size` bytes for the configuration's strings,
// the root value and the translation table; every value found must lie
// inside the block.
void query_version_block(const uint8_t* block, size_t size);
