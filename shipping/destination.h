// Where a product's logs go: the configuration's __logging_host, read as
// http://HOST[:PORT], https://HOST[:PORT] or, as products have always
// written it, a bare host reached over plain HTTP on port 80.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shipping {

struct destination {
  bool tls = false;
  // As http_request takes it: a name, an IPv4 address, or an IPv6 address
  // in brackets.
  std::u16string host;
  uint16_t port = 80;

  bool operator==(const destination&) const = default;
};

// The destination that `text` names, or none: a scheme other than http or
// https, user information, a path, a query, a port outside 1-65535 or a
// host that is not a DNS name, an IPv4 address or a bracketed IPv6 address
// are refused. A bare host keeps its old meaning and its old leniency
// (shipping/request_text.h's host_allowed).
std::optional<destination> parse_destination(std::u16string_view text);

}  // namespace shipping
