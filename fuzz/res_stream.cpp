// A Win32 resource stream on its own, as the `.rsrc` section carries it:
// every entry listed, the lookups the launcher and its tests make, and the
// version block with the queries of the configuration.
#include <cstddef>
#include <cstdint>

#include "fuzz/resource_queries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  query_resources(platform::posix::bytes(data, size));
  return 0;
}
