// The POST over a plain socket: one connection per request, nothing kept
// between requests. The request goes out as its head and the body; of the
// answer only the final head (after any interim 1xx answers) and the first
// bytes of its body are read, within bounds of size and time, and then the
// connection is closed: an answer that is slow, endless or cut short cannot
// hold the caller.
#include "shipping/socket_transport.h"

#include "shipping/http_exchange.h"
#include "shipping/proxy_route.h"
#include "shipping/request_head.h"
#include "shipping/tcp_connection.h"

namespace shipping {

transport_result socket_transport::post(const http_request& request) {
  transport_result out;
  request_target target;
  out.failure = check_request(request, 80, &target);
  if (out.failure != transport_failure::none) return out;
  http_route route;
  out.failure = route_for(target.host, request.port, proxy_for::http, &route);
  platform::posix::scoped_fd connection;
  if (out.failure == transport_failure::none) {
    out.failure = connect_route(route, request.connect_timeout_ms, &connection);
  }
  if (out.failure == transport_failure::none) {
    socket_stream stream(connection.get());
    out.failure = exchange(stream,
                           request_head(request, target,
                                        {.through_proxy = route.through_proxy,
                                         .proxy_authorization = route.proxy_authorization}),
                           request.body, request.body_length,
                           std::chrono::seconds(request.stall_timeout_s), &out.answer);
  }
  return out;
}

}  // namespace shipping
