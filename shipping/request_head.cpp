#include "shipping/request_head.h"

#include <cstdio>

#include "platform/utf.h"
#include "shipping/proxy_route.h"

namespace shipping {
namespace {

// The host as ASCII; empty (which no check lets pass) when it has a unit
// beyond ASCII.
std::string ascii_host(const char16_t* host) {
  std::string out;
  for (size_t i = 0; host[i] != 0; ++i) {
    if (host[i] >= 0x80) return "";
    out += static_cast<char>(host[i]);
  }
  return out;
}

bool lone_surrogate(const char16_t* text) {
  for (size_t i = 0; text[i] != 0; ++i) {
    char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

// The path as it goes into the request line: it must begin with '/', and
// whitespace, control characters and '#' (which would cut it short) are
// refused. Bytes beyond ASCII are percent-encoded; everything else is sent
// unchanged.
bool url_path(const char16_t* path, std::string* out) {
  if (path[0] != u'/' || lone_surrogate(path)) return false;
  for (unsigned char byte : platform::path_to_system(path)) {
    if (byte >= 0x80) {
      char escape[4];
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

// A line end or other control character would start another header or end
// the request's head.
bool header_allowed(const char* line) {
  for (const char* c = line; *c != 0; ++c) {
    auto byte = static_cast<unsigned char>(*c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace

transport_failure check_request(const http_request& request, uint16_t default_port,
                                request_target* target) {
  target->host = ascii_host(request.host);
  target->path.clear();
  if (!host_allowed(target->host) || request.port == 0 || !url_path(request.path, &target->path))
    return transport_failure::invalid_url;
  target->authority = target->host;
  // Appended, not "+": GCC 12 warns falsely of overlapping copies there.
  if (request.port != default_port)
    target->authority.append(":").append(std::to_string(request.port));
  bool headers_allowed = header_allowed(request.user_agent);
  for (const std::string& line : request.headers) {
    headers_allowed = headers_allowed && line.find('\0') == std::string::npos &&
                      header_allowed(line.c_str());
  }
  return headers_allowed ? transport_failure::none : transport_failure::invalid_header;
}

std::string request_head(const http_request& request, const request_target& target,
                         const forwarding& proxy) {
  std::string head = "POST ";
  if (proxy.through_proxy) head += "http://" + target.authority;
  head += target.path + " HTTP/1.1\r\nHost: " + target.authority + "\r\n";
  if (!proxy.proxy_authorization.empty()) {
    head += "Proxy-Authorization: " + proxy.proxy_authorization + "\r\n";
  }
  head += std::string("User-Agent: ") + request.user_agent + "\r\nAccept: */*\r\n";
  if (proxy.through_proxy) head += "Proxy-Connection: Keep-Alive\r\n";
  for (const std::string& line : request.headers) head += line + "\r\n";
  return head + "\r\n";
}

}  // namespace shipping
