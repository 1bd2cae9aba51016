#include "collector/http/view_users.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "collector/text/content_hash.h"
#include "collector/text/text_escape.h"

namespace {

// Pairs remembered at most; past it the memory starts again.
constexpr size_t most_remembered = 1024;

}  // namespace

std::optional<view_users> view_users::read(const std::string& path, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  if (!file || !(text << file.rdbuf())) {
    *error = "the view's users " + log_safe(path) + " cannot be read";
    return std::nullopt;
  }
  std::optional<view_users> users = parse(text.str(), error);
  if (!users) *error = "the view's users " + log_safe(path) + ": " + *error;
  return users;
}

std::optional<view_users> view_users::parse(std::string_view text, std::string* error) {
  view_users users;
  size_t number = 0;
  for (size_t at = 0; at <= text.size(); ++number) {
    size_t feed = text.find('\n', at);
    std::string_view line = text.substr(at, feed == std::string_view::npos ? feed : feed - at);
    at = feed == std::string_view::npos ? text.size() + 1 : feed + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.starts_with('#')) continue;
    std::string where = "line " + std::to_string(number + 1);
    size_t colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    if (colon == std::string_view::npos || name.empty()) {
      *error = where + ": not NAME:HASH";
      return std::nullopt;
    }
    std::string hash(line.substr(colon + 1, line.find(':', colon + 1) - colon - 1));
    if (crypt_checksalt(hash.c_str()) != CRYPT_SALT_OK) {
      *error = where + ": the hash of " + log_safe(name) +
               " is not one of crypt(3)'s strong methods (yescrypt: mkpasswd -m yescrypt)";
      return std::nullopt;
    }
    if (!users.hashes_.emplace(name, std::move(hash)).second) {
      *error = where + ": " + log_safe(name) + " is named twice";
      return std::nullopt;
    }
  }
  return users;
}

bool view_users::admits(const std::string& name, const std::string& password) const {
  auto found = hashes_.find(name);
  if (found == hashes_.end()) return false;
  // Remembered by digest; a name holds no colon.
  const std::string pair = content_hash_hex(name + ':' + password);
  {
    std::lock_guard lock(mutex_);
    if (!pair.empty() && passed_.contains(pair)) return true;
  }
  auto data = std::make_unique<crypt_data>();
  const char* made = crypt_rn(password.c_str(), found->second.c_str(), data.get(), sizeof *data);
  const std::string& hash = found->second;
  bool match = made != nullptr && std::string_view(made).size() == hash.size() &&
               CRYPTO_memcmp(made, hash.data(), hash.size()) == 0;
  if (match && !pair.empty()) {
    std::lock_guard lock(mutex_);
    if (passed_.size() >= most_remembered) passed_.clear();
    passed_.insert(pair);
  }
  return match;
}
