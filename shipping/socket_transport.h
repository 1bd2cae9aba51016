// The upload transport over a plain socket: HTTP/1.1 to the host and port of
// the request, or through the proxy that the variables http_proxy and
// no_proxy name; no credentials of the launcher's, no redirect followed.
#pragma once
#include "shipping/http_transport.h"

namespace shipping {

class socket_transport final : public http_transport {
 public:
  // Failures: invalid_url for a host or path and invalid_header for a
  // header line that is refused before any connection, invalid_url and
  // unrecognized_scheme for a proxy setting that cannot be used; for the
  // network name_not_resolved, cannot_connect, timeout, connection_aborted
  // (ended or broke before the status line), connection_reset,
  // invalid_response (not HTTP); out_of_memory; timeout also for a head
  // that did not come whole within the stall time-out of its status line.
  transport_result post(const http_request& request) override;
};

}  // namespace shipping
