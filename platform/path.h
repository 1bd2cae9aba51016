// Paths: the separator and the join.
#pragma once
#include "platform/wide.h"

namespace platform {

// The platform's path separator ('/' on POSIX).
extern const wchar path_separator;

// Appends `more` to the path in `path` (a buffer of MAX_PATH_UNITS units)
// with exactly one separator between the two. Returns false, leaving `path`
// unchanged, when the result and its terminator would not fit.
bool path_append(wchar* path, const wchar* more);

}  // namespace platform
