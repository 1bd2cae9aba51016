// The archive's index reader over any bytes as a mapped lib.dll gives
// them, then every entry's contents and lookups of what it lists.
#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/zip_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  archive::zip_index index;
  if (!index.read({data, size})) return 0;
  std::string buffer;
  std::span<const uint8_t> contents;
  for (const archive::zip_entry& entry : index.entries()) {
    archive::read_entry(index, entry, &buffer, &contents);
    index.find(entry.name);
    size_t slash = entry.name.rfind('/');
    if (slash != std::string_view::npos) index.has_folder(entry.name.substr(0, slash));
  }
  return 0;
}
