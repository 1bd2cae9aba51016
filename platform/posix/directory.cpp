/*
 * Creates folders, opens them as descriptors and lists their entries by wildcard. A listing starts
 * in find_first_file, which allocates a search and hands out its pointer as the handle;
 * find_next_file continues the same search and find_close frees it. Both finders take entries from
 * next_match and read errno straight after it, to tell the end from a failure.
 */
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // readdir returns null both at the end and on failure, and sets errno only on failure, so it
    // is cleared before each read.
    errno = 0;
    dirent* d = readdir(s->dir);
    if (d == nullptr) return false;
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    if (fnmatch(s->name_pattern.c_str(), d->d_name, 0) != 0) continue;
    std::u16string wide = path_from_system(d->d_name);
    if (!wide_copy(entry->name, MAX_PATH_UNITS, wide.c_str())) continue;
    bool is_dir = d->d_type == DT_DIR;
    // Some file systems give no type, and a link's type says nothing of its target: fstatat
    // follows the link, and a dangling one counts as no directory.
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

error_code open_folder(const wchar* path, folder_handle* out) {
  *out = INVALID_FOLDER;
  std::string name = path_to_system(path);
  int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    *out = fd;
    return ERROR_SUCCESS;
  }
  int error = errno;
  struct stat st;
  // O_DIRECTORY may report a link there as not a folder: lstat tells.
  if ((error == ELOOP || error == ENOTDIR) && lstat(name.c_str(), &st) == 0)
    return S_ISLNK(st.st_mode) ? ERROR_CANT_RESOLVE_FILENAME : ERROR_DIRECTORY;
  return error_from_errno(error, error == ENOENT);
}

void close_folder(folder_handle folder) { close(static_cast<int>(folder)); }

error_code find_first_file(folder_handle folder, const wchar* pattern, find_handle* out,
                           find_entry* entry) {
  *out = INVALID_FIND;
  std::string full = path_to_system(pattern);
  size_t slash = full.find_last_of('/');
  std::string where = slash == std::string::npos ? "." : slash == 0 ? "/" : full.substr(0, slash);
  std::string name_pattern = slash == std::string::npos ? full : full.substr(slash + 1);
  // A descriptor of its own for the search, which reads through it and
  // closes it.
  int fd = openat(folder_descriptor(folder), where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (dir == nullptr) {
    // Kept before close, which may change errno. fdopendir owns the descriptor only when it
    // succeeds, so after its failure the descriptor is closed here.
    int error = errno;
    if (fd >= 0) close(fd);
    return error_from_errno(error, true);
  }
  auto* s = new (std::nothrow) search{dir, name_pattern};
  if (s == nullptr) {
    closedir(dir);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  if (!next_match(s, entry)) {
    // Worked out before find_close, whose closedir may change errno.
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
