// The version-block query over a block as file_version_info hands it to
// the configuration: a copy that holds at least the root's own length.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/resource_queries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // file_version_info copies no block shorter than its root's length.
  if (size < 2 || static_cast<size_t>(data[0] | data[1] << 8) > size) return 0;
  // The copy is the caller's own allocation, aligned as malloc aligns.
  std::vector<uint8_t> block(data, data + size);
  query_version_block(block.data(), block.size());
  return 0;
}
