/*
 * Decides from the environment whether a connection goes straight to its host or through a proxy.
 * route_for picks the proxy variable and asks no_proxy_matches whether the host is exempt; if a
 * proxy remains, proxy_route splits its value into host, port and credentials. Exemption is tested
 * before the proxy's value is parsed, so a malformed proxy setting does not fail a request that
 * bypasses it. The environment is read anew on each call, and nothing is cached.
 */
#include "shipping/proxy_route.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>

#include "shipping/ascii_text.h"
#include "shipping/base64.h"
#include "shipping/request_text.h"

namespace shipping {
namespace {

// Proxies listen here unless their setting names a port.
constexpr std::string_view default_proxy_port = "1080";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ascii_lower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// %XX escapes decoded; a '%' that starts none stays as it is.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie within the text, hence i + 2 < size. "%40" gives 4 * 16 + 0 = 64, an
    // '@'; in "%4G" low is -1, so the '%' is copied and the scan goes on with the '4'.
    int high = text[i] == '%' && i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
    int low = high >= 0 ? hex_value(text[i + 2]) : -1;
    if (low >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Five digits at most keep the value within 99999, so it cannot overflow before the range check;
// "0" and "65536" are refused.
bool port_allowed(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

// The proxy variable's value: [http://][user[:password]@]host[:port][/...].
transport_failure proxy_route(std::string_view value, http_route* route) {
  size_t scheme_end = value.find("://");
  if (scheme_end != std::string_view::npos) {
    if (!same_ascii_text(value.substr(0, scheme_end), "http")) {
      return transport_failure::unrecognized_scheme;
    }
    value.remove_prefix(scheme_end + 3);
  }
  // The authority is cut off before the search for '@', so an '@' in a path is not taken for the
  // end of credentials. A '/', '?' or '#' in a password therefore has to be written as an escape.
  value = value.substr(0, value.find_first_of("/?#"));
  std::string authorization;
  // The last '@' ends the credentials and the first ':' splits them: "u:p@q@host:81" gives user
  // "u", password "p@q" and "host:81". Decoding comes after the split, so an escaped ':' or '@'
  // does not act as a separator.
  size_t at = value.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view user = value.substr(0, at), password;
    size_t colon = user.find(':');
    if (colon != std::string_view::npos) {
      password = user.substr(colon + 1);
      user = user.substr(0, colon);
    }
    authorization = "Basic " + base64(percent_decoded(user) + ":" + percent_decoded(password));
    value.remove_prefix(at + 1);
  }
  // Must come before the calls to front below, which need a non-empty value.
  if (value.empty()) return transport_failure::invalid_url;
  size_t host_end = value.front() == '[' ? value.find(']') : value.find(':');
  // Steps past the ']' so that it stays with the host: "[::1]:81" splits into "[::1]" and ":81".
  // Without a ']' the position stays npos, the whole value becomes the host, and host_allowed
  // refuses it.
  if (value.front() == '[' && host_end != std::string_view::npos) ++host_end;
  std::string_view host = value.substr(0, host_end);
  std::string_view port = host_end < value.size() ? value.substr(host_end) : "";
  if (!port.empty()) {
    if (port.front() != ':') return transport_failure::invalid_url;
    port.remove_prefix(1);
  }
  // Reached both for "host" and for "host:", whose port is empty once the colon is removed.
  if (port.empty()) port = default_proxy_port;
  if (!host_allowed(host) || !port_allowed(port)) return transport_failure::invalid_url;
  *route = {std::string(unbracketed(host)), std::string(port), true, authorization};
  return transport_failure::none;
}

// Whether `address` (of `family`) lies in the entry's network: "address"
// alone or "address/bits". Bits of 0 or none mean the whole address.
bool address_matches(std::string_view entry, int family, const unsigned char* address) {
  size_t slash = entry.find('/');
  std::string network(entry.substr(0, slash));
  unsigned bits = 0;
  if (slash != std::string_view::npos) {
    for (size_t i = slash + 1; i < entry.size() && entry[i] >= '0' && entry[i] <= '9'; ++i) {
      // Stops a long run of digits before the multiplication could overflow; a value above 1000
      // exceeds either address width anyway.
      if (bits > 1000) return false;
      bits = bits * 10 + static_cast<unsigned>(entry[i] - '0');
    }
  }
  unsigned char other[sizeof(in6_addr)];
  unsigned width = family == AF_INET6 ? 128 : 32;
  if (bits == 0) bits = width;
  // An entry of the other address family, or a host name, fails to parse here and so does not
  // match.
  if (bits > width || inet_pton(family, network.c_str(), other) != 1) return false;
  size_t whole = bits / 8;
  if (std::memcmp(address, other, whole) != 0) return false;
  unsigned rest = bits % 8;
  if (rest == 0) return true;
  auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return (address[whole] & mask) == (other[whole] & mask);
}

bool name_matches(std::string_view entry, std::string_view name) {
  while (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
  if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
  if (entry.empty() || entry.size() > name.size()) return false;
  size_t start = name.size() - entry.size();
  return same_ascii_text(name.substr(start), entry) && (start == 0 || name[start - 1] == '.');
}

}  // namespace

bool no_proxy_matches(std::string_view list, std::string_view host) {
  if (list == "*") return true;
  bool literal = !host.empty() && host.front() == '[';
  std::string name(literal ? unbracketed(host) : host);
  unsigned char address[sizeof(in6_addr)];
  int family = 0;
  // family stays 0 for a host that is a name; it selects below whether entries are compared as
  // addresses or as names.
  if (inet_pton(literal ? AF_INET6 : AF_INET, name.c_str(), address) == 1) {
    family = literal ? AF_INET6 : AF_INET;
  } else if (literal) {
    return false;
  }
  std::string_view plain = name;
  while (!plain.empty() && plain.back() == '.') plain.remove_suffix(1);

  constexpr std::string_view separators = ", \t";
  size_t start = list.find_first_not_of(separators);
  while (start != std::string_view::npos) {
    size_t end = list.find_first_of(separators, start);
    // For the last entry end is npos, and substr clamps the oversized count to the end of the
    // list.
    std::string_view entry = list.substr(start, end - start);
    if (family != 0 ? address_matches(entry, family, address) : name_matches(entry, plain)) {
      return true;
    }
    start = end == std::string_view::npos ? end : list.find_first_not_of(separators, end);
  }
  return false;
}

transport_failure route_for(const std::string& host, uint16_t port, proxy_for scheme,
                            http_route* route) {
  // A variable that is set but empty still counts as found: an empty https_proxy hides HTTPS_PROXY
  // and gives the direct route. For plain HTTP only the lower-case name is read.
  const char* proxy = std::getenv(scheme == proxy_for::http ? "http_proxy" : "https_proxy");
  if (proxy == nullptr && scheme == proxy_for::https) proxy = std::getenv("HTTPS_PROXY");
  const char* bypass = std::getenv("no_proxy");
  if (bypass == nullptr) bypass = std::getenv("NO_PROXY");
  if (proxy == nullptr || *proxy == 0 || (bypass != nullptr && no_proxy_matches(bypass, host))) {
    *route = {std::string(unbracketed(host)), std::to_string(port), false, ""};
    return transport_failure::none;
  }
  return proxy_route(proxy, route);
}

}  // namespace shipping
