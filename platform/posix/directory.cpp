#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cerrno>
#include <new>
#include <string>

#include "platform/posix/system.h"
#include "platform/utf.h"

namespace platform::posix {
namespace {

struct search {
  DIR* dir;
  std::string name_pattern;
};

// The next entry that matches and whose name fits; false at the end, with
// errno 0, or after a failed read.
bool next_match(search* s, find_entry* entry) {
  for (;;) {
    errno = 0;
    dirent* d = readdir(s->dir);
    if (d == nullptr) return false;
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    if (fnmatch(s->name_pattern.c_str(), d->d_name, 0) != 0) continue;
    std::u16string wide = path_from_system(d->d_name);
    if (!wide_copy(entry->name, MAX_PATH_UNITS, wide.c_str())) continue;
    bool is_dir = d->d_type == DT_DIR;
    if (d->d_type == DT_UNKNOWN || d->d_type == DT_LNK) {
      struct stat st;
      is_dir = fstatat(dirfd(s->dir), d->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    entry->is_directory = is_dir;
    return true;
  }
}

}  // namespace

error_code create_directory(const wchar* path) {
  std::string name = path_to_system(path);
  if (mkdir(name.c_str(), 0700) == 0) return ERROR_SUCCESS;
  return error_from_errno(errno, errno == ENOENT);
}

error_code find_first_file(const wchar* pattern, find_handle* out, find_entry* entry) {
  *out = INVALID_FIND;
  std::string full = path_to_system(pattern);
  size_t slash = full.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : full.substr(0, slash);
  std::string name_pattern = slash == std::string::npos ? full : full.substr(slash + 1);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return error_from_errno(errno, true);
  auto* s = new (std::nothrow) search{dir, name_pattern};
  if (s == nullptr) {
    closedir(dir);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  if (!next_match(s, entry)) {
    error_code result = errno == 0 ? ERROR_FILE_NOT_FOUND : error_from_errno(errno);
    find_close(reinterpret_cast<find_handle>(s));
    return result;
  }
  *out = reinterpret_cast<find_handle>(s);
  return ERROR_SUCCESS;
}

error_code find_next_file(find_handle handle, find_entry* entry) {
  auto* s = reinterpret_cast<search*>(handle);
  if (next_match(s, entry)) return ERROR_SUCCESS;
  return errno == 0 ? ERROR_NO_MORE_FILES : error_from_errno(errno);
}

void find_close(find_handle handle) {
  auto* s = reinterpret_cast<search*>(handle);
  closedir(s->dir);
  delete s;
}

}  // namespace platform::posix
