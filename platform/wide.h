// Wide strings: NUL-terminated UTF-16 in char16_t, the form of every path,
// configuration value and argument. Fixed buffer sizes count the terminator.
#pragma once
#include <cstddef>

namespace platform {

using wchar = char16_t;

inline constexpr size_t MAX_PATH_UNITS = 260;  // folders, log directory, file names
inline constexpr size_t EXE_PATH_UNITS = 772;  // the executable's full path
// A working directory: the longest that the system reports (Linux refuses
// one longer than a page), so that none is ever refused for its length.
inline constexpr size_t WORKING_DIRECTORY_UNITS = 4096;

inline size_t wide_length(const wchar* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// Copies src into dst of `capacity` units; fails (dst untouched) when src and
// its terminator do not fit. Nothing is ever cut short.
inline bool wide_copy(wchar* dst, size_t capacity, const wchar* src) {
  size_t n = wide_length(src);
  if (n + 1 > capacity) return false;
  for (size_t i = 0; i <= n; ++i) dst[i] = src[i];
  return true;
}

// wide_copy of a narrow string whose bytes are the code points themselves
// (ASCII, as the launcher's formatted names and numbers are).
inline bool wide_from_ascii(wchar* dst, size_t capacity, const char* src) {
  size_t n = 0;
  while (src[n] != 0) ++n;
  if (n + 1 > capacity) return false;
  for (size_t i = 0; i <= n; ++i) dst[i] = static_cast<unsigned char>(src[i]);
  return true;
}

}  // namespace platform
