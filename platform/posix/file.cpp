// Files. Windows sharing is emulated with flock between the product's own
// processes: a handle open for writing, or a reader that does not share
// reading, holds an exclusive lock, a reader that does not share writing
// holds a shared one, all taken without waiting, and a delete first takes
// the exclusive lock.
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/scoped_fd.h"
#include "platform/posix/system.h"
#include "platform/utf.h"

namespace platform::posix {
namespace {

bool parent_exists(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return true;
  std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  struct stat st;
  return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

error_code open_error(int error, const std::string& path, uint32_t disposition) {
  if (error == ENOENT) return error_from_errno(error, !parent_exists(path));
  return error_from_errno(error, false, disposition == CREATE_NEW);
}

}  // namespace

error_code create_file(const wchar* path, uint32_t access, uint32_t share, uint32_t disposition,
                       file_handle* out) {
  *out = INVALID_FILE;
  std::string name = path_to_system(path);
  bool reads = (access & GENERIC_READ) != 0, writes = (access & GENERIC_WRITE) != 0;
  if (!reads && !writes) return ERROR_INVALID_PARAMETER;
  // Non-blocking, so that a FIFO or device at the path cannot hold the open;
  // only regular files are taken, and a link is not followed to another file.
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW |
              (reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY);
  switch (disposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case OPEN_EXISTING: break;
    default: return ERROR_INVALID_PARAMETER;
  }
  int opened;
  do opened = open(name.c_str(), flags, 0600);
  while (opened < 0 && errno == EINTR);
  if (opened < 0) return open_error(errno, name, disposition);
  scoped_fd file(opened);
  const int fd = file.get();

  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return ERROR_ACCESS_DENIED;
  }
  int lock = writes || (share & FILE_SHARE_READ) == 0 ? LOCK_EX
             : (share & FILE_SHARE_WRITE) != 0      ? 0
                                                    : LOCK_SH;
  if (lock != 0 && flock(fd, lock | LOCK_NB) != 0) {
    int error = errno;
    return error == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : error_from_errno(error);
  }
  // The holder of the lock may have deleted the file between our open and
  // our lock: what is left is no longer the file at that path.
  if (lock != 0 && (fstat(fd, &st) != 0 || st.st_nlink == 0)) {
    return ERROR_FILE_NOT_FOUND;
  }
  // Emptied only once the lock is held, so another process's live file is
  // never truncated under it.
  if (disposition == CREATE_ALWAYS && ftruncate(fd, 0) != 0) {
    int error = errno;
    return error_from_errno(error);
  }
  *out = file.release();
  return ERROR_SUCCESS;
}

error_code write_file(file_handle file, const void* data, uint32_t size, uint32_t* written) {
  const char* bytes = static_cast<const char*>(data);
  uint32_t done = 0;
  while (done < size) {
    ssize_t n = write(static_cast<int>(file), bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (written) *written = done;
      return error_from_errno(errno);
    }
    done += static_cast<uint32_t>(n);
  }
  if (written) *written = done;
  return ERROR_SUCCESS;
}

error_code read_file(file_handle file, void* data, uint32_t size, uint32_t* read_count) {
  char* bytes = static_cast<char*>(data);
  uint32_t done = 0;
  while (done < size) {
    ssize_t n = read(static_cast<int>(file), bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (read_count) *read_count = done;
      return error_from_errno(errno);
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  if (read_count) *read_count = done;
  return ERROR_SUCCESS;
}

error_code seek_file(file_handle file, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return ERROR_INVALID_PARAMETER;
  return lseek(static_cast<int>(file), static_cast<off_t>(offset), SEEK_SET) >= 0
             ? ERROR_SUCCESS
             : error_from_errno(errno);
}

error_code append_to_file(file_handle file) {
  const int fd = static_cast<int>(file);
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_APPEND) != 0) return error_from_errno(errno);
  return ERROR_SUCCESS;
}

error_code flush_file(file_handle file) {
  return fsync(static_cast<int>(file)) == 0 ? ERROR_SUCCESS : error_from_errno(errno);
}

error_code file_size(file_handle file, uint64_t* size) {
  struct stat st;
  if (fstat(static_cast<int>(file), &st) != 0) return error_from_errno(errno);
  *size = static_cast<uint64_t>(st.st_size);
  return ERROR_SUCCESS;
}

error_code close_file(file_handle file) {
  return close(static_cast<int>(file)) == 0 ? ERROR_SUCCESS : error_from_errno(errno);
}

error_code delete_file(const wchar* path) {
  std::string name = path_to_system(path);
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    // A symbolic link is removed itself, never what it points to.
    if (errno == ELOOP) return unlink(name.c_str()) == 0 ? ERROR_SUCCESS : error_from_errno(errno);
    return open_error(errno, name, OPEN_EXISTING);
  }
  struct stat st;
  error_code result = ERROR_SUCCESS;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))
    result = ERROR_ACCESS_DENIED;
  else if (flock(fd, LOCK_EX | LOCK_NB) != 0)
    result = errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : error_from_errno(errno);
  else if (unlink(name.c_str()) != 0)
    result = error_from_errno(errno);
  close(fd);
  return result;
}

error_code delete_open_file(file_handle file, const wchar* path) {
  std::string name = path_to_system(path);
  struct stat held, named;
  if (fstat(static_cast<int>(file), &held) != 0) return error_from_errno(errno);
  if (lstat(name.c_str(), &named) != 0) return open_error(errno, name, OPEN_EXISTING);
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return ERROR_FILE_NOT_FOUND;
  return unlink(name.c_str()) == 0 ? ERROR_SUCCESS : error_from_errno(errno);
}

error_code move_file(const wchar* from, const wchar* to) {
  std::string source = path_to_system(from), target = path_to_system(to);
  if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return ERROR_SUCCESS;
  // Taken before parent_exists, whose stat may change errno.
  int error = errno;
  if (error == ENOENT)
    return error_from_errno(error, !parent_exists(source) || !parent_exists(target));
  if (error != EINVAL) return error_from_errno(error);
  // A file system without that rename: a new link refuses to replace too.
  if (link(source.c_str(), target.c_str()) != 0) {
    error = errno;
    return error_from_errno(error, error == ENOENT && !parent_exists(target));
  }
  if (unlink(source.c_str()) != 0) {
    error = errno;
    unlink(target.c_str());
    return error_from_errno(error);
  }
  return ERROR_SUCCESS;
}

error_code move_file_replacing(const wchar* from, const wchar* to) {
  std::string source = path_to_system(from), target = path_to_system(to);
  if (rename(source.c_str(), target.c_str()) == 0) return ERROR_SUCCESS;
  int error = errno;
  return error_from_errno(error, error == ENOENT &&
                                     (!parent_exists(source) || !parent_exists(target)));
}

error_code file_write_time(file_handle file, system_time* time) {
  struct stat st;
  if (fstat(static_cast<int>(file), &st) != 0) return error_from_errno(errno);
  system_time_from(st.st_mtim, time);
  return ERROR_SUCCESS;
}

}  // namespace platform::posix
