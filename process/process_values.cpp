#include "process/process_values.h"

#include "platform/path.h"

bool find_exe_folder(process_values* values) {
  const char16_t* exe_path = values->exe_path;
  const char16_t* start = exe_path;
  size_t n = platform::wide_length(exe_path);
  if (n > 4 && exe_path[0] == u'\\' && exe_path[1] == u'\\' && exe_path[2] == u'?' &&
      exe_path[3] == u'\\')
    start += 4;
  const char16_t* last = nullptr;
  for (const char16_t* p = start; *p != 0; ++p)
    if (*p == platform::path_separator) last = p;
  size_t count = last != nullptr ? static_cast<size_t>(last - start) : 0;
  // An executable in the root folder: the folder is the root itself, as a
  // drive root keeps its drive designator.
  if (count == 0 && last == start) count = 1;
  if (count >= platform::MAX_PATH_UNITS) return false;
  for (size_t i = 0; i < count; ++i) values->exe_folder[i] = start[i];
  values->exe_folder[count] = 0;
  return true;
}
