// One HTTP POST: the only network request the launcher makes. Plain HTTP/1.1
// to port 80, or through the proxy of the system's settings (on POSIX the
// variables http_proxy and no_proxy); no credentials of the launcher's, no
// redirect followed; of the answer only its status line is read. Results
// are Windows internet-client (WinINet) codes.
#pragma once
#include <cstddef>
#include <cstdint>
#include "platform/error_codes.h"
#include "platform/wide.h"

namespace platform {

inline constexpr error_code ERROR_INTERNET_TIMEOUT = 12002;
inline constexpr error_code ERROR_INTERNET_INVALID_URL = 12005;
inline constexpr error_code ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
inline constexpr error_code ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
inline constexpr error_code ERROR_INTERNET_CANNOT_CONNECT = 12029;
inline constexpr error_code ERROR_INTERNET_CONNECTION_ABORTED = 12030;
inline constexpr error_code ERROR_INTERNET_CONNECTION_RESET = 12031;
inline constexpr error_code ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;

struct http_request {
  // An ASCII host name (an internationalised name in its xn-- form), or an
  // IPv6 address in brackets. Anything else, a port included, is refused.
  const wchar* host;
  // Begins with '/'; no whitespace, control character or '#'. Characters
  // beyond ASCII are sent percent-encoded as UTF-8.
  const wchar* path;
  const char* user_agent;
  // Complete header lines without line ends, e.g. "Content-Type: text/plain".
  const char* const* headers;
  size_t header_count;
  const void* body;  // sent as is
  uint32_t body_length;
  // The Windows client's defaults, so that a silent server cannot hold the
  // caller forever: the connection must be made within connect_timeout_ms,
  // a transfer that moves no byte for stall_timeout_s seconds fails, and
  // once the request is sent the answer's status line must come within
  // stall_timeout_s, however it trickles.
  uint32_t connect_timeout_ms = 60000;
  uint32_t stall_timeout_s = 30;
};

// Sends the request and waits for the answer's status line. 0 once it has
// come, with the status in `*status` (whatever it is); otherwise the
// failure: 12005 for a host or path and 87 for a header line that is refused
// before any connection, 12005 and 12006 for a proxy setting that cannot be
// used; for the network 12007 name not resolved, 12029 no connection, 12002
// time-out, 12030 the connection ended or broke before the status line,
// 12031 it was reset, 12152 the answer is not HTTP; 8 when memory runs out.
error_code http_post(const http_request& request, uint32_t* status);

}  // namespace platform
