// Directories: creation and the search for entries that match a pattern.
#pragma once
#include <cstdint>
#include "platform/error_codes.h"
#include "platform/folder.h"
#include "platform/unique_handle.h"
#include "platform/wide.h"

namespace platform {

// 0 when made; 183 when something of that name exists already.
// The POSIX implementation creates folders with mode 0700.
error_code create_directory(const wchar* path);

struct find_entry {
  wchar name[MAX_PATH_UNITS];  // the entry's name alone, without its folder
  bool is_directory;
};

using find_handle = intptr_t;
inline constexpr find_handle INVALID_FIND = -1;

// `pattern` is a folder, a separator and a name pattern with '*' and '?',
// taken in `folder` (or, with ANY_FOLDER, as a path); a pattern without a
// separator looks in `folder` itself.
// find_first_file gives the first match (2 when none), find_next_file the
// following ones and 18 at the end. Entries whose names do not fit are left out.
error_code find_first_file(folder_handle folder, const wchar* pattern, find_handle* out,
                           find_entry* entry);
error_code find_next_file(find_handle search, find_entry* entry);
void find_close(find_handle search);

// Owns a search and closes it once, on every path.
using unique_search = unique_handle<find_handle, INVALID_FIND, find_close>;

}  // namespace platform
