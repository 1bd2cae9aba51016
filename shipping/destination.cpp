/*
 * Splits a configured text into a TLS flag, a host and a port, or gives nothing. The text is first
 * narrowed to ASCII, then looked through for "://": without it the whole text is a bare host that
 * host_allowed judges; with it the scheme, host and port are cut apart and checked one by one.
 * User information, paths and queries have no test of their own: they fail because their
 * characters fit neither a host nor a port.
 */
#include "shipping/destination.h"

#include "shipping/ascii_text.h"
#include "shipping/request_text.h"

// After the core's headers on Windows, where the system's define some of
// their names as macros.
#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

namespace shipping {
namespace {

// Zero is refused along with non-ASCII, because inet_pton later reads the text as a C string and
// would check only what stands before it. On failure `*out` keeps the characters before the
// refused one.
bool ascii(std::u16string_view text, std::string* out) {
  for (char16_t c : text) {
    if (c == 0 || c >= 0x80) return false;
    *out += static_cast<char>(c);
  }
  return true;
}

bool label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Labels of 1-63 letters, digits and hyphens, none at either end, 253
// characters in all; one trailing dot (the root) allowed.
bool dns_name(std::string_view name) {
  // Only one dot goes: "a.." becomes "a.", whose last label is empty and so refused.
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  // The bound is inclusive so that an empty label after a final dot is still visited; a name
  // without one leaves the loop with start at size + 1.
  for (size_t start = 0; start <= name.size();) {
    size_t end = std::min(name.find('.', start), name.size());
    std::string_view label = name.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    for (char c : label) {
      if (!label_char(c)) return false;
    }
    start = end + 1;
  }
  return true;
}

bool url_host(std::string_view host) {
  // Sized for the 16 bytes of an IPv6 address, so the 4 of an IPv4 address fit too; the bytes are
  // dropped, as only the verdict counts.
  unsigned char address[sizeof(in6_addr)];
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    std::string inner(host.substr(1, host.size() - 2));
    return inet_pton(AF_INET6, inner.c_str(), address) == 1;
  }
  std::string text(host);
  return inet_pton(AF_INET, text.c_str(), address) == 1 || dns_name(host);
}

std::optional<uint16_t> url_port(std::string_view digits) {
  // At most five digits, so the sum cannot pass 99999 and overflow; "00080" still reads as 80. A
  // colon with nothing after it is refused here.
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < 1 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

}  // namespace

std::optional<destination> parse_destination(std::u16string_view text) {
  std::string value;
  if (!ascii(text, &value)) return std::nullopt;
  const size_t scheme_end = value.find("://");
  if (scheme_end == std::string::npos) {
    if (!host_allowed(value)) return std::nullopt;
    return destination{.tls = false, .host = std::u16string(text), .port = 80};
  }
  std::string_view scheme = std::string_view(value).substr(0, scheme_end);
  const bool tls = same_ascii_text(scheme, "https");
  if (!tls && !same_ascii_text(scheme, "http")) return std::nullopt;
  std::string_view rest = std::string_view(value).substr(scheme_end + 3);
  // The host ends at the bracket of an IPv6 address, or else at a colon.
  size_t host_end = rest.starts_with('[') ? rest.find(']') : rest.find(':');
  // Steps past the bracket so that it belongs to the host: "[::1]:8080" gives 4, then 5, which is
  // where the colon stands. An unclosed bracket stays at npos, which adding one would wrap to 0.
  if (rest.starts_with('[') && host_end != std::string_view::npos) ++host_end;
  host_end = std::min(host_end, rest.size());
  std::string_view host = rest.substr(0, host_end);
  // The scheme's default stands only when nothing follows the host.
  std::optional<uint16_t> port = tls ? 443 : 80;
  if (host_end < rest.size()) {
    // After a bracket anything may follow, so "[::1]x" ends here without a port and is refused.
    port = rest[host_end] == ':' ? url_port(rest.substr(host_end + 1)) : std::nullopt;
  }
  if (!port || !url_host(host)) return std::nullopt;
  return destination{.tls = tls, .host = std::u16string(host.begin(), host.end()), .port = *port};
}

}  // namespace shipping
