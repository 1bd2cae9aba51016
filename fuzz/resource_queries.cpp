#include "fuzz/resource_queries.h"

#include <vector>

#include "platform/posix/resources.h"
#include "platform/wide.h"

namespace {

using platform::posix::bytes;

bool inside(bytes outer, bytes inner) {
  return inner.empty() ||
         (inner.data() >= outer.data() && inner.size() <= outer.size() &&
          static_cast<size_t>(inner.data() - outer.data()) <= outer.size() - inner.size());
}

}  // namespace

void query_resources(bytes res) {
  using namespace platform::posix;
  std::vector<res_entry> entries;
  list_res_entries(res, &entries);
  for (const res_entry& e : entries) {
    if (!inside(res, e.data)) __builtin_trap();
  }
  // The boot script (SCRIPT 1), a type and a name both given as strings,
  // and an ordinal type (an icon group).
  const platform::resource_id lookups[][2] = {
      {{0, u"SCRIPT"}, {1, nullptr}},
      {{0, u"DATA"}, {0, u"ASSET"}},
      {{14, nullptr}, {1, nullptr}},
  };
  for (const auto& [type, name] : lookups) {
    bytes found;
    if (find_res_entry(res, type, name, &found) == platform::ERROR_SUCCESS && !inside(res, found))
      __builtin_trap();
  }
  bytes block;
  if (find_version_block(res, &block) != platform::ERROR_SUCCESS) return;
  if (!inside(res, block)) __builtin_trap();
  // The launcher queries its own copy of the block.
  std::vector<uint8_t> copy(block.begin(), block.end());
  query_version_block(copy.data(), copy.size());
}

void query_version_block(const uint8_t* block, size_t size) {
  // Values read as the launcher reads them: the configuration's strings up
  // to their terminator, anything else for its length in bytes.
  static const char16_t* const strings[] = {
      u"\\StringFileInfo\\040904B0\\FileVersion",
      u"\\StringFileInfo\\040904B0\\__product",
      u"\\StringFileInfo\\040904B0\\__company",
      u"\\StringFileInfo\\040904B0\\__logging_host",
      u"\\StringFileInfo\\040904B0\\__logging_url",
      u"\\StringFileInfo\\040904B0\\__main_script",
      // Keys compared without regard to case, separators doubled.
      u"\\\\stringfileinfo\\\\040904b0\\\\filEVERSION\\",
  };
  static const char16_t* const others[] = {u"\\", u"\\VarFileInfo\\Translation"};
  const void* value = nullptr;
  uint32_t length = 0;
  volatile uint8_t sink = 0;
  for (const char16_t* query : strings) {
    if (!platform::posix::version_query_value(block, query, &value, &length)) continue;
    const auto* text = static_cast<const char16_t*>(value);
    sink = sink + static_cast<uint8_t>(platform::wide_length(text));
  }
  for (const char16_t* query : others) {
    // A value of no bytes is never read, wherever it points.
    if (!platform::posix::version_query_value(block, query, &value, &length) || length == 0)
      continue;
    const auto* at = static_cast<const uint8_t*>(value);
    if (at < block || length > size || static_cast<size_t>(at - block) > size - length)
      __builtin_trap();
  }
}
