/*
 * Creates a capture file that lives in memory and points descriptor 2 at it, so that later writes
 * to standard error collect there.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/posix/system.h"
#include "platform/utf.h"

namespace platform::posix {

error_code create_capture_file(const wchar* name, file_handle* capture) {
  std::string text = path_to_system(name);
  int fd = memfd_create(text.c_str(), MFD_CLOEXEC);
  if (fd < 0) return error_from_errno(errno);
  *capture = fd;
  return ERROR_SUCCESS;
}

error_code redirect_standard_error(file_handle capture) {
  // A description of its own, appending, so that the writers' position never
  // moves the reader's.
  std::string self = "/proc/self/fd/" + std::to_string(capture);
  int writer = open(self.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (writer < 0) return error_from_errno(errno);
  // Text still buffered belongs to the old target, so it goes out before the descriptor is
  // replaced.
  std::fflush(stderr);
  int result = dup2(writer, 2);
  // Kept now because close() may change errno.
  int error = errno;
  close(writer);
  return result < 0 ? error_from_errno(error) : ERROR_SUCCESS;
}

}  // namespace platform::posix
