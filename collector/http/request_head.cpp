#include "collector/http/request_head.h"

#include <strings.h>

#include <optional>

namespace {

constexpr std::string_view token_punctuation = "!#$%&'*+-.^_`|~";

bool token_byte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c != 0 && token_punctuation.find(static_cast<char>(c)) != std::string_view::npos);
}

bool token(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (!token_byte(c)) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

head_check refusal(std::string reason, int status = 400) {
  head_check check;
  check.result = head_check::refused;
  check.status = status;
  check.reason = std::move(reason);
  return check;
}

// What is wrong with the bytes of a line so far: a NUL or a control byte
// (the tab only in a header), or a CR that is not the line's last byte.
// `ended` tells whether the line's end has come; without it, a last CR may
// still be followed by its LF.
std::optional<head_check> bad_bytes(std::string_view line, bool ended, bool header) {
  const char* where = header ? "a header" : "the request line";
  for (size_t i = 0; i < line.size(); ++i) {
    auto c = static_cast<unsigned char>(line[i]);
    if (c == 0) return refusal(std::string("a NUL byte in ") + where);
    if (c == '\r' && (ended || i + 1 < line.size())) {
      return refusal("a CR that does not end a line");
    }
    if (c == '\r') continue;
    if ((c < 0x20 && !(header && c == '\t')) || c == 0x7f) {
      return refusal(header ? "a control byte in a header" : "a control byte in the request line");
    }
    if (!header && c >= 0x80) return refusal("a byte past ASCII in the request line");
  }
  return std::nullopt;
}

// METHOD SP TARGET SP HTTP/d.d, the target without %00. Only once whole.
std::optional<head_check> bad_request_line(std::string_view line) {
  if (line.find("%00") != std::string_view::npos) {
    return refusal("a NUL (%00) in the request's target");
  }
  size_t first = line.find(' '), second = line.find(' ', first + 1);
  std::string_view version = second == std::string_view::npos ? "" : line.substr(second + 1);
  bool shaped = first != std::string_view::npos && second != std::string_view::npos &&
                token(line.substr(0, first)) && second > first + 1 && version.size() == 8 &&
                version.starts_with("HTTP/") && version[5] >= '0' && version[5] <= '9' &&
                version[6] == '.' && version[7] >= '0' && version[7] <= '9';
  if (!shaped) return refusal("a request line that is not METHOD TARGET HTTP/d.d");
  return std::nullopt;
}

// NAME: VALUE, the name a token. So far as it has come.
std::optional<head_check> bad_header(std::string_view line, bool ended) {
  if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
    return refusal("a header line that continues the one before");
  }
  size_t colon = line.find(':');
  std::string_view name = line.substr(0, colon);
  if (!name.empty() && name.back() == '\r' && !ended) name.remove_suffix(1);
  if ((colon != std::string_view::npos || ended) ? !token(name)
                                                 : !name.empty() && !token(name)) {
    return refusal("a header name that is not a token");
  }
  return std::nullopt;
}

}  // namespace

head_check check_request_head(std::string_view bytes, size_t limit) {
  std::string_view seen = bytes.substr(0, limit);
  std::optional<std::string_view> length;
  bool request_line = true;
  for (size_t at = 0;;) {
    size_t feed = seen.find('\n', at);
    bool ended = feed != std::string_view::npos;
    std::string_view line = seen.substr(at, ended ? feed - at : std::string_view::npos);
    if (ended && line.ends_with('\r')) line.remove_suffix(1);
    if (auto bad = bad_bytes(line, ended, !request_line)) return *bad;
    if (request_line) {
      // An empty line before the request line is passed over, as RFC 9112
      // asks of a server.
      if (ended && !line.empty()) {
        if (auto bad = bad_request_line(line)) return *bad;
        request_line = false;
      }
    } else if (ended && line.empty()) {
      head_check check;
      check.result = head_check::whole;
      check.size = feed + 1;
      return check;
    } else if (auto bad = bad_header(line, ended)) {
      return *bad;
    } else if (ended && line.size() >= 15 && strncasecmp(line.data(), "Content-Length:", 15) == 0) {
      std::string_view value = trimmed(line.substr(15));
      if (length && *length != value) return refusal("two Content-Length headers that differ");
      length = value;
    }
    if (!ended) {
      if (bytes.size() < limit) return {};
      return refusal("request head over " + std::to_string(limit) + " bytes", 431);
    }
    at = feed + 1;
  }
}
