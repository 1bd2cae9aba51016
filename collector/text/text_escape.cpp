/*
 * Rewrites byte strings for the place they are going to. html_escape, json_string and valid_utf8
 * run the same loop: next_code_point decodes at an index and moves it on, the function decides
 * what that code point becomes, and append_utf8 encodes what may stay. log_safe and url_encode go
 * byte by byte without decoding, so their output is plain ASCII and each input byte can be told
 * from it. No state outlives a call.
 */
#include "collector/text/text_escape.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr char32_t replacement = 0xFFFD;

// Decodes the code point at text[*i] and moves past it; an ill-formed
// sequence (overlong, surrogate, beyond U+10FFFF, cut short) yields U+FFFD
// and moves one byte on.
char32_t next_code_point(std::string_view text, size_t* i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(*i);
  // 0 marks a byte that cannot start a sequence: 80 to BF are continuation bytes, C0 and C1 could
  // only begin overlong forms, and F5 upwards would pass U+10FFFF.
  size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2
                  : lead >= 0xE0 && lead <= 0xEF                 ? 3
                  : lead >= 0xF0 && lead <= 0xF4                 ? 4
                                                                 : 0;
  // The end is checked before a continuation byte is read, which keeps the loop below inside
  // `text`.
  if (length == 0 || *i + length > text.size()) {
    ++*i;
    return length == 1 ? lead : replacement;
  }
  if (length == 1) {
    ++*i;
    return lead;
  }
  // Keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four. E2 82 AC
  // gives 2, then 0x82, then 0x20AC.
  char32_t value = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    unsigned char next = byte(*i + k);
    if ((next & 0xC0) != 0x80) {
      // One byte on, not `length`: after a cut-short E2 the next byte may be a '<' that
      // html_escape must still see.
      ++*i;
      return replacement;
    }
    value = value << 6 | (next & 0x3F);
  }
  // Indexed by length. E0 80 80 passes the bit tests but decodes to 0, below 0x800, and is refused
  // as overlong.
  const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++*i;
    return replacement;
  }
  *i += length;
  return value;
}

void append_utf8(std::string* out, char32_t c) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | c >> 6);
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | c >> 12);
    *out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | c >> 18);
    *out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    *out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c = next_code_point(text, &i);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        // Control characters other than tab and line ends are not text.
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) c = replacement;
        append_utf8(&out, c);
    }
  }
  return out;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (size_t i = 0; i < text.size();) {
    char32_t c = next_code_point(text, &i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x2028 || c == 0x2029) {
          // Every character escaped here is below U+10000: four digits.
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\u";
          for (int shift = 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xF];
        } else {
          append_utf8(&out, c);
        }
    }
  }
  out += '"';
  return out;
}

std::string log_safe(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    // The backslash is escaped too, so a client's own \x41 comes out as \x5Cx41 and cannot pass
    // for an escaped byte.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

std::string url_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    }
  }
  return out;
}

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c = next_code_point(text, &i);
    append_utf8(&out, c == 0 ? replacement : c);
  }
  return out;
}
