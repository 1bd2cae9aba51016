// One HTTP POST: the only network request the launcher makes. Plain HTTP to
// port 80, the proxy from the system's settings, no credentials, no
// redirect followed; the answer's body is not read beyond its first byte. Results are
// Windows internet-client (WinINet) codes.
#pragma once
#include <cstddef>
#include <cstdint>
#include "platform/error_codes.h"
#include "platform/wide.h"

namespace platform {

inline constexpr error_code ERROR_INTERNET_TIMEOUT = 12002;
inline constexpr error_code ERROR_INTERNET_INTERNAL_ERROR = 12004;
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
  // and a transfer that moves no byte for stall_timeout_s seconds fails.
  uint32_t connect_timeout_ms = 60000;
  uint32_t stall_timeout_s = 30;
};

// Sends the request and waits for the whole answer. 0 once the server has
// answered, with its status in `*status` (whatever it is); otherwise the
// failure: 12005 for a host or path and 87 for a header line that is refused
// before any connection, 12007, 12029, 12002, 12030, 12031 and the like for
// the network, 8 when memory runs out.
error_code http_post(const http_request& request, uint32_t* status);

}  // namespace platform
