// The users of --view-users: lines of NAME:HASH, the hash in crypt(3)'s
// format as /etc/shadow holds it (yescrypt, "$y$...", is what the system
// makes today), so that an entry can be copied from there or made with
// mkpasswd; further colon-separated fields, as shadow has, are passed over,
// and so are blank lines and lines that begin with '#'. A hash of a method
// that the system's libcrypt calls weak or does not know is refused, and so
// is a locked entry ("!", "*").
#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

class view_users {
 public:
  // None, with a sentence that names the line, when the file cannot be read
  // or a line is malformed. The sentence never holds a hash.
  static std::optional<view_users> read(const std::string& path, std::string* error);
  static std::optional<view_users> parse(std::string_view text, std::string* error);

  view_users() = default;
  view_users(view_users&& other) noexcept : hashes_(std::move(other.hashes_)) {}

  // Whether `password` is `name`'s. A hash costs tens of milliseconds and
  // megabytes by design, so this runs on a worker, and a pair that passed is
  // remembered (its SHA-256 only) while this set of users is in force.
  bool admits(const std::string& name, const std::string& password) const;

 private:
  std::unordered_map<std::string, std::string> hashes_;
  mutable std::mutex mutex_;
  mutable std::unordered_set<std::string> passed_;
};
