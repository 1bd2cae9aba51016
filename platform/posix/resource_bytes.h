// The reading of the resource formats (.res stream, version block): they
// are little-endian whatever the host, nothing in them is aligned in memory
// (the section may start at any file offset), their fields are aligned to 4
// bytes from the start of their stream or block, and their names and keys
// match without regard to ASCII case.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform::posix {

inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p) {
  return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16;
}

inline size_t align4(size_t n) { return (n + 3) & ~size_t{3}; }

inline char16_t fold(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// A version-block node begins with wLength, wValueLength and wType.
inline constexpr size_t version_node_header = 6;

}  // namespace platform::posix
