// The checks and forms of a request's text that every transport shares,
// made before anything is sent.
#include "shipping/request_text.h"

#include <cstdio>

#include "platform/utf.h"

namespace shipping {
namespace {

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// '%' is not among these, so an address with a zone, such as "fe80::1%eth0", is refused.
bool address_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
         c == '.';
}

bool lone_surrogate(const char16_t* text) {
  for (size_t i = 0; text[i] != 0; ++i) {
    char16_t c = text[i];
    // Reading text[i + 1] stays in bounds, since at worst it is the terminating zero. A pair such
    // as D83D DE00 is skipped as one; a high half without its low half, or a low half on its own,
    // falls to the next branch.
    if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Drops the last character without looking at it, so a bracketed host should have its ']' already,
// as host_allowed requires.
std::string_view unbracketed(std::string_view host) {
  return host.size() >= 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
}

bool host_allowed(std::string_view host) {
  bool literal = !host.empty() && host.front() == '[';
  // Three characters are the least that leave something between the brackets; "[]" is refused
  // here.
  if (literal && (host.size() < 3 || host.back() != ']')) return false;
  std::string_view inner = literal ? unbracketed(host) : host;
  if (inner.empty()) return false;
  for (char c : inner) {
    if (!(literal ? address_char(c) : name_char(c))) return false;
  }
  return true;
}

std::string ascii_host(const char16_t* host) {
  std::string out;
  for (size_t i = 0; host[i] != 0; ++i) {
    // The cast below would keep only the low byte and turn U+0161 into 'a', naming a different
    // host.
    if (host[i] >= 0x80) return "";
    out += static_cast<char>(host[i]);
  }
  return out;
}

// Whitespace, control characters and '#' would cut the path short.
bool url_path(const char16_t* path, std::string* out) {
  if (path[0] != u'/' || lone_surrogate(path)) return false;
  for (unsigned char byte : platform::path_to_system(path)) {
    if (byte >= 0x80) {
      char escape[4];
      // Three characters and the terminator fill the buffer exactly: byte 0xC3 becomes "%C3". A
      // '%' already in the path is copied unchanged, so existing escapes are not encoded twice.
      std::snprintf(escape, sizeof escape, "%%%02X", byte);
      *out += escape;
    } else if (byte <= 0x20 || byte == 0x7F || byte == '#') {
      return false;
    } else {
      *out += static_cast<char>(byte);
    }
  }
  return true;
}

namespace {

// A line end or other control character would start another header or end
// the request's head.
bool header_allowed(const char* line) {
  for (const char* c = line; *c != 0; ++c) {
    // As a signed char, a byte from 0x80 up would be negative and fail the test for control
    // characters.
    auto byte = static_cast<unsigned char>(*c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace

bool headers_allowed(const http_request& request) {
  bool allowed = header_allowed(request.user_agent);
  for (const std::string& line : request.headers) {
    // header_allowed stops at the first NUL, while request_head appends the whole string, so an
    // embedded NUL has to be looked for separately.
    allowed = allowed && line.find('\0') == std::string::npos && header_allowed(line.c_str());
  }
  return allowed;
}

}  // namespace shipping
