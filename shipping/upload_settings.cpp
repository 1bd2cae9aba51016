/*
 * Checks the host, then the pin, then the key, and stops at the first that cannot be used, leaving
 * its sentence in `*problem`. The pin comes after the host because it is judged against the parsed
 * destination's `tls`. `*out` is filled as the checks go, so after false it can mix new values
 * with old ones and must not be used.
 */
#include "shipping/upload_settings.h"

#include <string_view>

#include "platform/utf.h"

namespace shipping {
namespace {

constexpr std::string_view pin_prefix = "sha256//";
// The Base64 of a 32-byte digest: 43 digits and one '='.
constexpr size_t pin_digits = 44;
constexpr size_t longest_key = 256;

std::string utf8(const char16_t* text) { return platform::path_to_system(text); }

bool base64_digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

bool pin_allowed(std::string_view pin) {
  if (!pin.starts_with(pin_prefix) || pin.size() != pin_prefix.size() + pin_digits) return false;
  pin.remove_prefix(pin_prefix.size());
  // Stops one short of the end: indexes 0 to 42 must be digits, and index 43 is the '=' tested
  // below.
  for (size_t i = 0; i + 1 < pin.size(); ++i) {
    if (!base64_digit(pin[i])) return false;
  }
  // 256 bits end on a digit whose last two bits are zero.
  constexpr std::string_view last_digits = "AEIMQUYcgkosw048";
  return pin.back() == '=' && last_digits.find(pin[42]) != std::string_view::npos;
}

bool key_allowed(std::string_view key) {
  if (key.empty() || key.size() > longest_key) return false;
  for (char c : key) {
    // A byte from 0x80 up is refused either way: as a signed char it is negative, as an unsigned
    // one it is above 0x7F.
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

}  // namespace

bool read_upload_settings(const char16_t* host, const char16_t* pin, const char16_t* upload_key,
                          upload_settings* out, std::string* problem) {
  std::optional<destination> to = parse_destination(host == nullptr ? u"" : host);
  if (!to) {
    *problem = "__logging_host '" + utf8(host == nullptr ? u"" : host) +
               "' is not http://HOST[:PORT], https://HOST[:PORT] or a bare host";
    return false;
  }
  out->to = *to;
  out->pin.clear();
  if (pin != nullptr && pin[0] != 0) {
    const std::string text = utf8(pin);
    if (!pin_allowed(text)) {
      *problem = "__logging_pin is not sha256// and the Base64 of a SHA-256 digest";
      return false;
    }
    if (!to->tls) {
      *problem = "__logging_pin is set for a destination that is not https";
      return false;
    }
    // pin_allowed shortened only its own view, so `text` still carries the prefix.
    out->pin = text.substr(pin_prefix.size());
  }
  out->upload_key.clear();
  if (upload_key != nullptr && upload_key[0] != 0) {
    out->upload_key = utf8(upload_key);
    if (!key_allowed(out->upload_key)) {
      // Never the key itself: it is the product's, not the log's.
      *problem = "__upload_key is not 1-256 characters of printable ASCII without spaces";
      return false;
    }
  }
  return true;
}

}  // namespace shipping
