// The request as it goes on the wire, whatever carries it: the checks that
// refuse a host, path or header line before any connection, and the head.
#pragma once
#include <string>

#include "shipping/http_transport.h"

namespace shipping {

// The host field of the request (`Host:`, and an absolute target's
// authority): the host, with ":PORT" when the port is not the scheme's
// `default_port`; the request's path as it goes into the request line.
struct request_target {
  std::string host;  // the request's host alone, as ASCII
  std::string authority;
  std::string path;
};

// none with `*target` filled; invalid_url for a host or path, invalid_header
// for a header line (or agent) that cannot go out as it is.
transport_failure check_request(const http_request& request, uint16_t default_port,
                                request_target* target);

// What a proxy that forwards the request needs in its head: the target in
// absolute form ("http://AUTHORITY/PATH") and its own lines.
struct forwarding {
  bool through_proxy = false;
  std::string proxy_authorization;  // the value of a Proxy-Authorization line, or empty
};

// The head as the launcher has always sent it: the request line, Host, the
// proxy's lines, the agent and Accept, then the caller's lines.
std::string request_head(const http_request& request, const request_target& target,
                         const forwarding& proxy);

}  // namespace shipping
