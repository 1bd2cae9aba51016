// What the child writes to standard error, so that its tests can tell each
// byte's place: no run repeats within a chunk.
#pragma once
#include <cstddef>

inline constexpr size_t win32_child_stderr_bytes = 1 << 20;

inline char win32_child_pattern(size_t at) {
  return static_cast<char>('a' + (at * 7 + at / 251) % 26);
}
