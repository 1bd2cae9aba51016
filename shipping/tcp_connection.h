// The connection that a transport carries its request over: resolved and
// made within the request's connect time-out, then waited on within
// deadlines.
#pragma once
#include <chrono>

#include "platform/posix/scoped_fd.h"
#include "shipping/http_exchange.h"
#include "shipping/http_transport.h"
#include "shipping/proxy_route.h"

namespace shipping {

using steady = std::chrono::steady_clock;

// Resolves the route's host and tries each of its addresses in turn until
// one takes the connection, within `timeout_ms` in all: none, with the
// non-blocking socket in `*connection`; name_not_resolved, cannot_connect,
// timeout or out_of_memory.
transport_failure connect_route(const http_route& route, uint32_t timeout_ms,
                                platform::posix::scoped_fd* connection);

// The events of `wanted` (and errors) that came on `fd` before `deadline`;
// 0 when none came in time.
short wait_for(int fd, short wanted, steady::time_point deadline);

// The failure of a socket call that set `error` (errno).
transport_failure failure_from_socket(int error);

// The connection's bytes as they are.
class socket_stream final : public byte_stream {
 public:
  explicit socket_stream(int fd) : fd_(fd) {}
  int descriptor() const override { return fd_; }
  stream_step receive(char* into, size_t size) override;
  stream_step send(const iovec (&parts)[2]) override;
  bool buffered() const override { return false; }

 private:
  int fd_;
};

}  // namespace shipping
