// The checks and forms of a request's text that every transport shares:
// what may stand as the host, the path and a header line
// (shipping/request_head.h's check_request makes them all).
#pragma once
#include <string>
#include <string_view>

#include "shipping/http_transport.h"

namespace shipping {

// A host as it may stand in a URL: ASCII letters, digits, '-', '.' and
// '_', or an IPv6 address in brackets. Nothing that could bring in a user
// name, a port, a path or a query.
bool host_allowed(std::string_view host);

// An IPv6 address without its brackets; any other host as it is.
std::string_view unbracketed(std::string_view host);

// The host as ASCII; empty (which host_allowed refuses) when it has a unit
// beyond ASCII.
std::string ascii_host(const char16_t* host);

// The path as it goes into the request line, into `out`: false when it
// does not begin with '/' or holds whitespace, a control character, '#' or
// a lone surrogate. Bytes beyond ASCII are percent-encoded as UTF-8.
bool url_path(const char16_t* path, std::string* out);

// Whether the request's agent and header lines may stand in the head, each
// as one line: no NUL, line end or other control character but a tab.
bool headers_allowed(const http_request& request);

}  // namespace shipping
