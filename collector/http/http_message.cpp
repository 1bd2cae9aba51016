/*
 * Linear scans over a request's stored pairs; the pointers returned point into its vectors and
 * last only while those stay unchanged.
 */
#include "collector/http/http_message.h"

#include <strings.h>

namespace {

bool same_name(const std::string& key, std::string_view name) {
  // Equal sizes come first, so a mere prefix, "Host" against "Hostname", never matches.
  return key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0;
}

}  // namespace

const std::string* http_request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return &value;
  }
  return nullptr;
}

size_t http_request::header_count(std::string_view name) const {
  size_t count = 0;
  for (const auto& pair : headers) count += same_name(pair.first, name);
  return count;
}

const std::string* http_request::param(std::string_view name) const {
  for (const auto& [key, value] : query) {
    // Unlike header names, parameter names must match in case.
    if (key == name) return &value;
  }
  return nullptr;
}
