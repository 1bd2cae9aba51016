/*
 * Prepares a POST request's text in two steps: check_request validates the caller's fields and
 * fills a request_target, and request_head then joins that target with the proxy's and the
 * caller's lines. The second step checks nothing itself, so it relies on the first having returned
 * none.
 */
#include "shipping/request_head.h"

#include "shipping/request_text.h"

namespace shipping {

transport_failure check_request(const http_request& request, uint16_t default_port,
                                request_target* target) {
  target->host = ascii_host(request.host);
  target->path.clear();
  // url_path appends to its output, which is why the path is cleared above.
  if (!host_allowed(target->host) || request.port == 0 || !url_path(request.path, &target->path))
    return transport_failure::invalid_url;
  // An IPv6 host keeps its brackets here: "[::1]" with port 8080 and default port 80 becomes
  // "[::1]:8080".
  target->authority = target->host;
  // Appended, not "+": GCC 12 warns falsely of overlapping copies there.
  if (request.port != default_port)
    target->authority.append(":").append(std::to_string(request.port));
  return headers_allowed(request) ? transport_failure::none : transport_failure::invalid_header;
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
  // The empty line ends the head.
  return head + "\r\n";
}

}  // namespace shipping
