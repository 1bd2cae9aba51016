#include "collector/http/view_guard.h"

#include <openssl/evp.h>
#include <strings.h>

#include <algorithm>
#include <optional>

using steady = std::chrono::steady_clock;

namespace {

// The longest Authorization value looked at: a name and a password of a
// few hundred bytes each.
constexpr size_t longest_credentials = 1024;

// NAME:PASSWORD from "Basic BASE64"; none when it is not that, or holds a
// NUL, at which the hashing would end the password early.
std::optional<std::pair<std::string, std::string>> basic_credentials(const std::string* value) {
  if (value == nullptr || value->size() > longest_credentials || value->size() < 6 ||
      strncasecmp(value->c_str(), "Basic ", 6) != 0) {
    return std::nullopt;
  }
  std::string_view encoded = std::string_view(*value).substr(6);
  encoded.remove_prefix(std::min(encoded.find_first_not_of(' '), encoded.size()));
  if (encoded.empty() || encoded.size() % 4 != 0) return std::nullopt;
  std::string decoded(encoded.size() / 4 * 3, '\0');
  int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                             reinterpret_cast<const unsigned char*>(encoded.data()),
                             static_cast<int>(encoded.size()));
  if (size < 0) return std::nullopt;
  // The block's padding decodes to zero bytes of its own.
  size_t padding = encoded.ends_with("==") ? 2 : encoded.ends_with('=') ? 1 : 0;
  decoded.resize(static_cast<size_t>(size) - padding);
  size_t colon = decoded.find(':');
  if (colon == std::string::npos || decoded.find('\0') != std::string::npos) return std::nullopt;
  return std::pair{decoded.substr(0, colon), decoded.substr(colon + 1)};
}

}  // namespace

view_guard::view_guard(std::shared_ptr<const reloadable<view_users>> users,
                       const login_limits& limits)
    : users_(std::move(users)), limits_(limits) {}

bool view_guard::over_limit(const std::string& client, steady::time_point now) {
  std::lock_guard lock(mutex_);
  auto found = failures_.find(client);
  if (found == failures_.end()) return false;
  if (now - found->second.since > limits_.window) {
    failures_.erase(found);
    return false;
  }
  return found->second.count >= limits_.failures;
}

void view_guard::failed(const std::string& client, steady::time_point now) {
  std::lock_guard lock(mutex_);
  if (failures_.size() >= limits_.addresses && !failures_.contains(client)) {
    std::erase_if(failures_, [&](const auto& each) {
      return now - each.second.since > limits_.window;
    });
    if (failures_.size() >= limits_.addresses) {
      failures_.erase(std::min_element(failures_.begin(), failures_.end(), [](auto& a, auto& b) {
        return a.second.since < b.second.since;
      }));
    }
  }
  failures& entry = failures_[client];
  if (entry.count == 0 || now - entry.since > limits_.window) entry = {0, now};
  ++entry.count;
}

view_guard::verdict view_guard::check(const http_request& request) {
  steady::time_point now = steady::now();
  if (over_limit(request.client, now)) return verdict::too_many;
  std::optional<std::pair<std::string, std::string>> given =
      basic_credentials(request.header("Authorization"));
  // A request without credentials is how a browser asks what to send: not
  // a failed attempt.
  if (!given) {
    if (request.header("Authorization") != nullptr) failed(request.client, now);
    return verdict::unknown;
  }
  if (users_->get()->admits(given->first, given->second)) return verdict::admitted;
  failed(request.client, now);
  return verdict::unknown;
}
