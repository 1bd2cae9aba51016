/*
 * Encodes bytes as Base64 text, three bytes into four digits at a time, with = filling a short
 * last group.
 */
#include "shipping/base64.h"

#include <cstdint>

namespace shipping {

std::string base64(std::string_view data) {
  static constexpr char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < data.size(); i += 3) {
    // The cast keeps a byte of 0x80 or more from spreading its sign over the group. A lone M
    // (0x4D) gives TQ==.
    uint32_t group = static_cast<uint8_t>(data[i]) << 16;
    if (i + 1 < data.size()) group |= static_cast<uint8_t>(data[i + 1]) << 8;
    if (i + 2 < data.size()) group |= static_cast<uint8_t>(data[i + 2]);
    out += digits[group >> 18 & 63];
    out += digits[group >> 12 & 63];
    out += i + 1 < data.size() ? digits[group >> 6 & 63] : '=';
    out += i + 2 < data.size() ? digits[group & 63] : '=';
  }
  return out;
}

}  // namespace shipping
