// Conversions between the core's UTF-16 and the system's byte strings.
#pragma once
#include <cstddef>
#include <string>
#include "platform/wide.h"

namespace platform {

// Lossless path conversion at the system boundary: bytes that are not valid
// UTF-8 map to lone surrogates U+DC80..U+DCFF and back to the same bytes.
std::u16string path_from_system(const char* bytes);
std::string path_to_system(const wchar* path);

// The log's conversion, as the Windows conversion with flags 0: an unpaired
// surrogate becomes U+FFFD. Writes at most `capacity` bytes into `out` (the
// terminator included) and returns the number of bytes written; with a null
// `out` returns the size needed. Returns 0 when `out` is too small.
size_t wide_to_utf8(const wchar* text, char* out, size_t capacity);

}  // namespace platform
