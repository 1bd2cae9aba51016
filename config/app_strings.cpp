#include "config/app_strings.h"

#include <cstdlib>

#include "platform/message_box.h"
#include "platform/version_info.h"
#include "process/process_values.h"

AppStrings* app_strings = nullptr;

const char16_t* main_script = nullptr;
const char16_t* logging_host = nullptr;
const char16_t* logging_url = nullptr;
const char16_t* company = nullptr;
const char16_t* product = nullptr;
const char16_t* file_version = nullptr;

AppStrings::~AppStrings() { std::free(block); }

bool load_version_block(AppStrings* strings) {
  uint32_t size = platform::file_version_info_size(exe_path);
  if (size == 0) {
    platform::message_box(u"GetFileVersionInfoSize failed");
    return false;
  }
  strings->block = static_cast<uint8_t*>(std::malloc(size));
  if (strings->block == nullptr) {
    platform::message_box(u"Insufficient memory");
    return false;
  }
  if (!platform::file_version_info(exe_path, size, strings->block)) {
    platform::message_box(u"GetFileVersionInfo failed");
    std::free(strings->block);
    strings->block = nullptr;
    return false;
  }
  return true;
}

const char16_t* query_app_string(AppStrings* strings, const char16_t* key) {
  if (strings->block == nullptr) {
    platform::message_box(
        u"Cannot query app string, AppString class was not initialized successfully.");
    return nullptr;
  }
  static constexpr char16_t table[] = u"\\StringFileInfo\\040904B0\\";
  size_t key_length = platform::wide_length(key);
  size_t count = key_length + 27;
  auto* path = static_cast<char16_t*>(std::malloc(count * sizeof(char16_t)));
  if (path == nullptr) {
    platform::message_box(u"Insufficient memory");
    return nullptr;
  }
  size_t at = 0;
  for (const char16_t* p = table; *p != 0; ++p) path[at++] = *p;
  for (size_t i = 0; i <= key_length; ++i) path[at++] = key[i];
  const void* value = nullptr;
  uint32_t length = 0;
  bool found = platform::version_query_value(strings->block, path, &value, &length);
  std::free(path);
  if (!found) {
    platform::message_box(u"VerQueryValue failed");
    return nullptr;
  }
  return static_cast<const char16_t*>(value);
}

bool read_app_strings(AppStrings* strings) {
  main_script = query_app_string(strings, u"__main_script");
  logging_host = query_app_string(strings, u"__logging_host");
  logging_url = query_app_string(strings, u"__logging_url");
  company = query_app_string(strings, u"__company");
  product = query_app_string(strings, u"__product");
  file_version = query_app_string(strings, u"FileVersion");
  return main_script && logging_host && logging_url && company && product && file_version;
}

void destroy_app_strings() {
  delete app_strings;
  app_strings = nullptr;
}
