/*
 * Turns errno values into the Windows-style codes that the platform functions return.
 */
#include <cerrno>

#include "platform/posix/system.h"

namespace platform::posix {

// The flags add what errno cannot tell: missing_parent makes ENOENT a missing path instead of a
// missing file, and exclusive picks the code for EEXIST. Other values ignore both.
error_code error_from_errno(int error, bool missing_parent, bool exclusive) {
  switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return missing_parent ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EEXIST: return exclusive ? ERROR_FILE_EXISTS : ERROR_ALREADY_EXISTS;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    // What flock with LOCK_NB gives when another holder has the lock. Linux gives EAGAIN the same
    // number, so it lands here too.
    case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    default: return ERROR_INVALID_FUNCTION;
  }
}

}  // namespace platform::posix
