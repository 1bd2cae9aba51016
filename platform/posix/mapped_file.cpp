/*
 * Maps a whole regular file read-only and hands out a view that the caller gives back through
 * unmap_file.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/posix/scoped_fd.h"
#include "platform/posix/system.h"
#include "platform/utf.h"

namespace platform::posix {

error_code map_file(const wchar* path, file_view* out) {
  *out = {};
  std::string name = path_to_system(path);
  // Non-blocking, so that a FIFO at the path cannot hold the open.
  int opened;
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
  do opened = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  while (opened < 0 && errno == EINTR);
  if (opened < 0) return error_from_errno(errno);
  scoped_fd file(opened);
  struct stat st;
  if (fstat(file.get(), &st) != 0) return error_from_errno(errno);
  // Tested on the descriptor, not the path, so the file checked is the one mapped.
  if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
  // mmap rejects a length of zero, so an empty file succeeds with the cleared view.
  if (st.st_size == 0) return ERROR_SUCCESS;
  void* mapped =
      mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, file.get(), 0);
  if (mapped == MAP_FAILED) return error_from_errno(errno);
  *out = {.data = static_cast<const uint8_t*>(mapped), .size = static_cast<size_t>(st.st_size)};
  return ERROR_SUCCESS;
}

void unmap_file(file_view view) {
  if (view.data != nullptr) munmap(const_cast<uint8_t*>(view.data), view.size);
}

}  // namespace platform::posix
