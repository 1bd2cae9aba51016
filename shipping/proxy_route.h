// Where a request goes: straight to its host and port, or to the proxy that
// the standard variables name (`http_proxy` for plain HTTP, `https_proxy` or
// `HTTPS_PROXY` for a secure channel tunnelled through it, with `no_proxy`
// or `NO_PROXY` listing the hosts reached without one).
#pragma once
#include <string>
#include <string_view>

#include "shipping/http_transport.h"

namespace shipping {

struct http_route {
  // What the connection is made to: a name or an address, an IPv6 address
  // without its brackets.
  std::string host;
  std::string port;
  bool through_proxy = false;
  // The value of a Proxy-Authorization line ("Basic ..."), or empty.
  std::string proxy_authorization;
};

// Which proxy variable a request follows.
enum class proxy_for { http, https };

// The route to `host` (as host_allowed takes it) and `port` from the
// environment: none;
// unrecognized_scheme when the proxy's scheme is not plain HTTP (a SOCKS or
// TLS proxy); invalid_url when the proxy variable cannot be read as
// [http://][user[:password]@]host[:port][/...].
transport_failure route_for(const std::string& host, uint16_t port, proxy_for scheme,
                            http_route* route);

// Whether the `no_proxy` list takes `host` past the proxy: "*" alone takes
// every host; otherwise entries separated by commas or blanks, a name
// matching itself and its subdomains (a leading dot and trailing dots are
// ignored, case is not), an address matching itself or, with "/bits", its
// network.
bool no_proxy_matches(std::string_view list, std::string_view host);

}  // namespace shipping
