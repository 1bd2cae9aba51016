// Test and benchmark support: the user of a new user namespace.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace user_namespace_detail {

inline bool write_text(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY);
  if (fd < 0) return false;
  bool done = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return done;
}

}  // namespace user_namespace_detail

// Right after unshare(CLONE_NEWUSER ...): makes `uid` and `gid`, this
// process's ids from before it, root of the new namespace, where it then
// has the right to mount and to set up a network. False when a map cannot
// be written.
inline bool map_user_as_root(uid_t uid, gid_t gid) {
  using user_namespace_detail::write_text;
  return write_text("/proc/self/setgroups", "deny") &&
         write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
         write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}
