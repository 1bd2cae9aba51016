// An open folder, for the operations on the files in it: once open, the
// folder is the one that was opened, whatever its path comes to name later
// (another folder renamed there, a link put in its place).
#pragma once
#include <cstdint>
#include "platform/error_codes.h"
#include "platform/unique_handle.h"
#include "platform/wide.h"

namespace platform {

using folder_handle = intptr_t;
inline constexpr folder_handle INVALID_FOLDER = -1;
// Stands for no open folder: a path given with it is taken as ever, from
// the root or the working directory.
inline constexpr folder_handle ANY_FOLDER = -2;

// Opens the folder at `path`. Links on the way to it are followed, a link
// at its last component is not: 1921 for one there, 267 for something
// there that is not a folder.
error_code open_folder(const wchar* path, folder_handle* out);
void close_folder(folder_handle folder);

// Owns an open folder and closes it once.
using unique_folder = unique_handle<folder_handle, INVALID_FOLDER, close_folder>;

}  // namespace platform
