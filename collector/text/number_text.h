// Numbers as clients and the command line write them: decimal digits only.
#pragma once
#include <charconv>
#include <string_view>

// True when all of `text` is one number that fits T, stored in `*out`;
// an empty text, a space or anything after the digits is not one.
template <typename T>
bool parse_whole_number(std::string_view text, T* out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}
