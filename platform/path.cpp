/*
 * Joins two path pieces in the caller's buffer.
 */
#include "platform/path.h"

namespace platform {

bool path_append(wchar* path, const wchar* more) {
  size_t base = wide_length(path);
  while (*more == path_separator) ++more;
  bool need_separator = base > 0 && path[base - 1] != path_separator && *more != 0;
  size_t total = base + (need_separator ? 1 : 0) + wide_length(more);
  // The + 1 is the terminator; nothing has been written yet, so a refusal changes nothing.
  if (total + 1 > MAX_PATH_UNITS) return false;
  if (need_separator) path[base++] = path_separator;
  while (*more != 0) path[base++] = *more++;
  path[base] = 0;
  return true;
}

}  // namespace platform
