/*
 * Fetches the launcher's settings from a version-information block held in memory. A load has to
 * succeed first; each lookup then joins the key to a fixed table path and searches the block, and
 * read() keeps the pointers it gets without copying the text. A later successful load frees the
 * block they point into, so read() must run again after it.
 */
#include "config/app_strings.h"

#include <new>
#include <string>
#include <string_view>

#include "platform/message_box.h"
#include "platform/version_info.h"

bool AppStrings::load_version_block(const char16_t* exe_path) {
  uint32_t size = platform::file_version_info_size(exe_path);
  if (size == 0) {
    platform::message_box(u"GetFileVersionInfoSize failed");
    return false;
  }
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size]);
  if (block == nullptr) {
    platform::message_box(u"Insufficient memory");
    return false;
  }
  if (!platform::file_version_info(exe_path, size, block.get())) {
    platform::message_box(u"GetFileVersionInfo failed");
    return false;
  }
  // Members change only after every step that can fail, so a failed load leaves an earlier block
  // and its strings usable.
  block_ = std::move(block);
  block_size_ = size;
  return true;
}

namespace {

enum class lookup { found, missing, no_memory };

// Writes `*out` only on found. The key FileVersion, for example, is looked up as
// \StringFileInfo\040904B0\FileVersion.
lookup find_string(const uint8_t* block, const char16_t* key, const char16_t** out) {
  std::u16string path;
  try {
    path = std::u16string(u"\\StringFileInfo\\040904B0\\") + key;
  } catch (const std::bad_alloc&) {
    return lookup::no_memory;
  }
  const void* value = nullptr;
  uint32_t length = 0;
  if (!platform::version_query_value(block, path.c_str(), &value, &length)) return lookup::missing;
  *out = static_cast<const char16_t*>(value);
  return lookup::found;
}

}  // namespace

const char16_t* AppStrings::query(const char16_t* key) const {
  if (block_ == nullptr) {
    platform::message_box(
        u"Cannot query app string, AppString class was not initialized successfully.");
    return nullptr;
  }
  const char16_t* value = nullptr;
  switch (find_string(block_.get(), key, &value)) {
    case lookup::found: return value;
    case lookup::no_memory: platform::message_box(u"Insufficient memory"); return nullptr;
    case lookup::missing: platform::message_box(u"VerQueryValue failed"); return nullptr;
  }
  return nullptr;
}

// Running out of memory also gives null here, so callers cannot tell it from a missing key.
const char16_t* AppStrings::query_optional(const char16_t* key) const {
  const char16_t* value = nullptr;
  if (block_ == nullptr || find_string(block_.get(), key, &value) != lookup::found) return nullptr;
  return value;
}

bool AppStrings::read() {
  main_script_ = query(u"__main_script");
  logging_host_ = query(u"__logging_host");
  logging_url_ = query(u"__logging_url");
  company_ = query(u"__company");
  product_ = query(u"__product");
  file_version_ = query(u"FileVersion");
  logging_pin_ = query_optional(u"__logging_pin");
  upload_key_ = query_optional(u"__upload_key");
  const char16_t* context = query_optional(u"__log_context");
  // The null test comes first because a string_view must not be built from null. Only exactly "0"
  // turns this off: "00" or "false" leaves it on.
  log_context_ = context == nullptr || std::u16string_view(context) != u"0";
  return main_script_ && logging_host_ && logging_url_ && company_ && product_ && file_version_;
}
