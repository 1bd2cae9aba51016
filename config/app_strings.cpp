#include "config/app_strings.h"

#include <new>
#include <string>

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
  block_ = std::move(block);
  block_size_ = size;
  return true;
}

const char16_t* AppStrings::query(const char16_t* key) const { return find(key, false); }

const char16_t* AppStrings::find(const char16_t* key, bool optional) const {
  if (block_ == nullptr) {
    if (!optional)
      platform::message_box(
        u"Cannot query app string, AppString class was not initialized successfully.");
    return nullptr;
  }
  std::u16string path;
  try {
    path = std::u16string(u"\\StringFileInfo\\040904B0\\") + key;
  } catch (const std::bad_alloc&) {
    platform::message_box(u"Insufficient memory");
    return nullptr;
  }
  const void* value = nullptr;
  uint32_t length = 0;
  if (!platform::version_query_value(block_.get(), path.c_str(), &value, &length)) {
    if (!optional) platform::message_box(u"VerQueryValue failed");
    return nullptr;
  }
  return static_cast<const char16_t*>(value);
}

bool AppStrings::read() {
  main_script_ = query(u"__main_script");
  logging_host_ = query(u"__logging_host");
  logging_url_ = query(u"__logging_url");
  company_ = query(u"__company");
  product_ = query(u"__product");
  file_version_ = query(u"FileVersion");
  const char16_t* context = find(u"__log_context", true);
  log_context_ = context == nullptr || std::u16string_view(context) != u"0";
  return main_script_ && logging_host_ && logging_url_ && company_ && product_ && file_version_;
}
