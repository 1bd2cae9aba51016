/*
 * Turns a users file into a map from name to crypt hash and answers password checks against it. A
 * set is handed out only when each of its lines passed, and the hashes do not change afterwards,
 * so concurrent checks read them without a lock. Only the memory of passed pairs changes during
 * checks, and the mutex guards it alone.
 */
#include "collector/http/view_users.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <memory>

#include "collector/http/settings_file.h"
#include "collector/text/content_hash.h"
#include "collector/text/text_escape.h"

namespace {

// Pairs remembered at most; past it the memory starts again.
constexpr size_t most_remembered = 1024;

}  // namespace

std::optional<view_users> view_users::read(const std::string& path, std::string* error) {
  return read_settings<view_users>(path, "the view's users", parse, error);
}

std::optional<view_users> view_users::parse(std::string_view text, std::string* error) {
  view_users users;
  auto line = [&users](std::string_view line, std::string* reason) {
    size_t colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    if (colon == std::string_view::npos || name.empty()) {
      *reason = "not NAME:HASH";
      return false;
    }
    // With no further colon, find gives npos and the count exceeds what is left, so substr runs to
    // the line's end; "ann:$y$x:19000" gives "$y$x".
    std::string hash(line.substr(colon + 1, line.find(':', colon + 1) - colon - 1));
    if (crypt_checksalt(hash.c_str()) != CRYPT_SALT_OK) {
      *reason = "the hash of " + log_safe(name) +
                " is not one of crypt(3)'s strong methods (yescrypt: mkpasswd -m yescrypt)";
      return false;
    }
    if (!users.hashes_.emplace(name, std::move(hash)).second) {
      *reason = log_safe(name) + " is named twice";
      return false;
    }
    return true;
  };
  if (!each_setting_line(text, line, error)) return std::nullopt;
  return users;
}

bool view_users::admits(const std::string& name, const std::string& password) const {
  auto found = hashes_.find(name);
  if (found == hashes_.end()) return false;
  // Remembered by digest; a name holds no colon.
  const std::string pair = content_hash_hex(name + ':' + password);
  {
    // Held for the lookup only, so that the slow hashing below runs side by side on several
    // workers.
    std::lock_guard lock(mutex_);
    if (!pair.empty() && passed_.contains(pair)) return true;
  }
  auto data = std::make_unique<crypt_data>();
  const char* made = crypt_rn(password.c_str(), found->second.c_str(), data.get(), sizeof *data);
  const std::string& hash = found->second;
  // The sizes must be equal first, because CRYPTO_memcmp reads hash.size() bytes from both sides.
  bool match = made != nullptr && std::string_view(made).size() == hash.size() &&
               CRYPTO_memcmp(made, hash.data(), hash.size()) == 0;
  if (match && !pair.empty()) {
    std::lock_guard lock(mutex_);
    if (passed_.size() >= most_remembered) passed_.clear();
    passed_.insert(pair);
  }
  return match;
}
