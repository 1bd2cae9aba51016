// The upload transport: one HTTP POST and the start of its answer. Each
// mechanism that can carry an upload (a plain socket, a secure channel) is one
// implementation; the sweep uses whichever it is given.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error_codes.h"

namespace shipping {

struct http_request {
  // An ASCII host name (an internationalised name in its xn-- form), or an
  // IPv6 address in brackets. Anything else, a port included, is refused.
  const char16_t* host = nullptr;
  uint16_t port = 80;  // 0 is refused
  // Begins with '/'; no whitespace, control character or '#'. Characters
  // beyond ASCII are sent percent-encoded as UTF-8.
  const char16_t* path = nullptr;
  const char* user_agent = "";
  // Complete header lines without line ends, e.g. "Content-Type: text/plain".
  std::vector<std::string> headers;
  const void* body = nullptr;  // sent as is
  uint32_t body_length = 0;
  // The Windows client's defaults, so that a silent server cannot hold the
  // caller forever: the connection must be made within connect_timeout_ms,
  // a transfer that moves no byte for stall_timeout_s seconds fails, once
  // the request is sent the answer's status line must come within
  // stall_timeout_s, however it trickles, and once the status line has
  // come, so must the rest of the head.
  uint32_t connect_timeout_ms = 60000;
  uint32_t stall_timeout_s = 30;
};

// The final answer (after any interim 1xx answers) as far as it is read:
// its head and the first bytes of its body.
struct http_answer {
  uint32_t status = 0;
  std::string status_line;  // as sent, without its line end
  // Each header line's name as sent and its value without the blanks
  // around it, in order: those that came whole.
  std::vector<std::pair<std::string, std::string>> headers;
  // Whether the head's blank line came too, and so every header line.
  bool head_complete = false;
  // The body's first bytes as sent, once the head is complete: no more than
  // a few (answer_body_prefix, shipping/http_answer.h), nor than the
  // Content-Length says.
  std::string body;
  // Whether the whole request had been sent when the final status line
  // came. A server may answer before it has read the body.
  bool sent_whole = false;

  // The value of the first header line of that name (compared without
  // case), or null.
  const std::string* header(std::string_view name) const;
};

// Why a request brought no answer.
enum class transport_failure {
  none,
  invalid_url,          // a host or path refused unsent, or a proxy setting that is unusable
  invalid_header,       // a header line that is not one header value, refused unsent
  unrecognized_scheme,  // a proxy that does not speak plain HTTP
  name_not_resolved,
  cannot_connect,
  timeout,
  connection_aborted,  // the connection ended or broke before the status line
  connection_reset,
  invalid_response,  // the answer is not HTTP
  out_of_memory,
  // Of a secure channel: the server's certificate is past or before its
  // dates, does not name the host, is not signed by an authority that the
  // machine trusts, was revoked (or whether it was could not be told: the
  // system's client on Windows asks its authority) or is otherwise unusable;
  // its key is not the one pinned; the channel could not be agreed on (no
  // common version, an alert); the machine has no library to make one.
  certificate_date_invalid,
  certificate_name_invalid,
  certificate_untrusted,
  certificate_revoked,
  certificate_revocation_unknown,
  certificate_invalid,
  pin_mismatch,
  handshake_failed,
  secure_channel_unavailable,
};

struct transport_result {
  transport_failure failure = transport_failure::none;
  http_answer answer;  // when failure is none
};

class http_transport {
 public:
  virtual ~http_transport() = default;
  // Sends the request and reads the final answer's head and the first bytes
  // of its body.
  virtual transport_result post(const http_request& request) = 0;
};

inline constexpr platform::error_code ERROR_INTERNET_TIMEOUT = 12002;
inline constexpr platform::error_code ERROR_INTERNET_INVALID_URL = 12005;
inline constexpr platform::error_code ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
inline constexpr platform::error_code ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
inline constexpr platform::error_code ERROR_INTERNET_CANNOT_CONNECT = 12029;
inline constexpr platform::error_code ERROR_INTERNET_CONNECTION_ABORTED = 12030;
inline constexpr platform::error_code ERROR_INTERNET_CONNECTION_RESET = 12031;
inline constexpr platform::error_code ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
inline constexpr platform::error_code ERROR_INTERNET_SEC_CERT_DATE_INVALID = 12037;
inline constexpr platform::error_code ERROR_INTERNET_SEC_CERT_CN_INVALID = 12038;
inline constexpr platform::error_code ERROR_INTERNET_INVALID_CA = 12045;
inline constexpr platform::error_code ERROR_INTERNET_SEC_CERT_ERRORS = 12055;
inline constexpr platform::error_code ERROR_INTERNET_SEC_CERT_REV_FAILED = 12057;
inline constexpr platform::error_code ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157;
inline constexpr platform::error_code ERROR_INTERNET_SEC_INVALID_CERT = 12169;
inline constexpr platform::error_code ERROR_INTERNET_SEC_CERT_REVOKED = 12170;
// A secure channel that failed as such (no version in common, an alert).
inline constexpr platform::error_code ERROR_INTERNET_SECURE_FAILURE = 12175;

// The Windows internet-client (WinINet) code of a failure, the result space
// of the rest of the core: the one place where transport results become
// codes. 0 for none.
platform::error_code wininet_code(transport_failure failure);

// Whether `result` is the failure of a secure channel: every later upload
// to the same collector would fail the same way until it or the machine
// changes.
bool secure_channel_failure(platform::error_code result);

// The failure of a WinINet code, for a transport on the system's own
// client: the same table read the other way. A code that the table does
// not hold is an aborted connection.
transport_failure failure_of_wininet_code(platform::error_code code);

}  // namespace shipping
