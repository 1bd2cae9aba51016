// An executable image as the launcher reads its own: the ELF section table
// to the `.rsrc` section, then the resource stream in it, as the product's
// start-up does (the boot script, the version block and its strings).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/resource_queries.h"
#include "platform/posix/image_resources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform::posix;
  bytes file(data, size);
  for (std::string_view name : {".rsrc", ".text", ""}) {
    file_range range;
    if (find_elf_section(file, name, &range) != platform::ERROR_SUCCESS) continue;
    // A section that the reader accepts lies inside the file.
    if (range.offset > size || range.size > size - range.offset) __builtin_trap();
    if (name == ".rsrc") query_resources(file.subspan(range.offset, range.size));
  }
  return 0;
}
