// Windows error codes: the result space of every platform operation and of
// the core. 0 is success.
#pragma once
#include <cstdint>

namespace platform {

using error_code = uint32_t;

// The values are Windows' own numbers, and other headers cite them bare (183, 1921), so none can
// be renumbered.
inline constexpr error_code ERROR_SUCCESS = 0;
inline constexpr error_code ERROR_INVALID_FUNCTION = 1;
// Also a search whose pattern matches nothing at all; a search that runs out after a match ends
// with 18 instead.
inline constexpr error_code ERROR_FILE_NOT_FOUND = 2;
inline constexpr error_code ERROR_PATH_NOT_FOUND = 3;
inline constexpr error_code ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr error_code ERROR_ACCESS_DENIED = 5;
inline constexpr error_code ERROR_INVALID_HANDLE = 6;
inline constexpr error_code ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr error_code ERROR_INVALID_DATA = 13;
inline constexpr error_code ERROR_NO_MORE_FILES = 18;
inline constexpr error_code ERROR_WRITE_PROTECT = 19;
inline constexpr error_code ERROR_SHARING_VIOLATION = 32;
inline constexpr error_code ERROR_HANDLE_EOF = 38;
inline constexpr error_code ERROR_NOT_SUPPORTED = 50;
// What create_file gives for CREATE_NEW on an existing file. create_directory and move_file report
// an existing name as 183, so a caller that tolerates one must test for the code of the call it
// made.
inline constexpr error_code ERROR_FILE_EXISTS = 80;
inline constexpr error_code ERROR_INVALID_PARAMETER = 87;
inline constexpr error_code ERROR_DISK_FULL = 112;
// From read_sealed_block, a genuine block larger than the caller's buffer; 13 there means that the
// handle holds no such block.
inline constexpr error_code ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr error_code ERROR_DIR_NOT_EMPTY = 145;
inline constexpr error_code ERROR_BAD_PATHNAME = 161;
inline constexpr error_code ERROR_ALREADY_EXISTS = 183;
inline constexpr error_code ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr error_code ERROR_FILE_TOO_LARGE = 223;
inline constexpr error_code ERROR_DIRECTORY = 267;
inline constexpr error_code ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
inline constexpr error_code ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr error_code ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
inline constexpr error_code ERROR_RESOURCE_LANG_NOT_FOUND = 1815;
// A symbolic link where a file was asked for, or a loop of them.
inline constexpr error_code ERROR_CANT_RESOLVE_FILENAME = 1921;

}  // namespace platform
