/*
 * Turns NUL-terminated UTF-16 into a Python str or a wchar_t string, keeping unpaired surrogates
 * in both.
 */
#include "bridge/wide_unicode.h"

#include "platform/wide.h"

PyObject* unicode_from_wide(const char16_t* text) {
  int byte_order = 0;  // native
  auto bytes = static_cast<Py_ssize_t>(platform::wide_length(text) * sizeof(char16_t));
  return PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text), bytes, "surrogatepass",
                               &byte_order);
}

std::wstring wide_to_wchar(const char16_t* text) {
  std::wstring out;
  for (size_t i = 0; text[i] != 0; ++i) {
    char16_t u = text[i];
    if constexpr (sizeof(wchar_t) == 4) {
      // Since u is not NUL, this reads at most the terminator, which fails the low-surrogate test.
      char16_t next = text[i + 1];
      if (u >= 0xD800 && u <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
        // 0xD83D, 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        out += static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    out += static_cast<wchar_t>(u);  // a lone surrogate stays as it is
  }
  return out;
}
