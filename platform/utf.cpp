/*
 * Converts between NUL-terminated UTF-16 and byte strings. Both outward conversions share
 * encode(), which joins surrogate pairs and leaves unpaired ones to a callback: path_to_system
 * turns the escapes made by path_from_system back into their bytes, while wide_to_utf8 replaces
 * every unpaired surrogate. The inward path relies on valid_sequence being strict, since whatever
 * it refuses is escaped one byte at a time.
 */
#include "platform/utf.h"

#include <cstdint>

namespace platform {
namespace {

// Length of the valid UTF-8 sequence at s (NUL-terminated), or 0.
size_t valid_sequence(const unsigned char* s, char32_t* code) {
  unsigned char b = s[0];
  size_t n;
  char32_t c, min;
  if (b < 0x80) { *code = b; return 1; }
  if (b >= 0xC2 && b <= 0xDF) { n = 2; c = b & 0x1F; min = 0x80; }
  else if (b >= 0xE0 && b <= 0xEF) { n = 3; c = b & 0x0F; min = 0x800; }
  else if (b >= 0xF0 && b <= 0xF4) { n = 4; c = b & 0x07; min = 0x10000; }
  else return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;  // also stops at the terminator
    c = (c << 6) | (s[i] & 0x3F);
  }
  // `min` refuses overlong forms: E0 80 80 decodes to 0, below 0x800. Encoded surrogates are
  // refused too, so the bytes ED B2 80, which would decode to U+DC80, are escaped singly and not
  // confused with the escape for byte 0x80.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *code = c;
  return n;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_high(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Walks UTF-16 text by code points; `lone` decides what an unpaired
// surrogate becomes.
template <typename Lone>
std::string encode(const wchar* text, Lone lone) {
  std::string out;
  for (size_t i = 0; text[i] != 0; ++i) {
    char16_t u = text[i];
    // Reading text[i + 1] stays inside the string: text[i] is not the terminator, and a terminator
    // in the next place is not a low surrogate.
    if (is_high(u) && is_low(text[i + 1])) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (is_high(u) || is_low(u)) {
      lone(out, u);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

}  // namespace

std::u16string path_from_system(const char* bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes);
  std::u16string out;
  while (*s != 0) {
    char32_t c;
    size_t n = valid_sequence(s, &c);
    if (n == 0) {
      // Bytes below 0x80 are valid by themselves, so only 0x80 and up get here: 0xFF becomes
      // U+DCFF. Stepping on by one byte lets a valid sequence right after a bad byte still be
      // decoded.
      out += static_cast<char16_t>(0xDC00 + *s);  // an escaped byte, 0x80..0xFF
      ++s;
      continue;
    }
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    s += n;
  }
  return out;
}

std::string path_to_system(const wchar* path) {
  return encode(path, [](std::string& out, char16_t u) {
    if (u >= 0xDC80 && u <= 0xDCFF)
      out += static_cast<char>(u - 0xDC00);  // back to the byte it stood for
    else
      append_utf8(out, 0xFFFD);
  });
}

size_t wide_to_utf8(const wchar* text, char* out, size_t capacity) {
  std::string bytes = encode(text, [](std::string& o, char16_t) { append_utf8(o, 0xFFFD); });
  // The terminator is counted, so even an empty text needs 1 and a result of 0 can only mean that
  // `out` was too small; nothing is written then.
  size_t needed = bytes.size() + 1;
  if (out == nullptr) return needed;
  if (capacity < needed) return 0;
  for (size_t i = 0; i < bytes.size(); ++i) out[i] = bytes[i];
  out[bytes.size()] = 0;
  return needed;
}

}  // namespace platform
