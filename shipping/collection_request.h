// The log-collection request: one upload frame as the body of one POST to
// the configured host and path.
#pragma once
#include <cstdint>

#include "platform/error_codes.h"
#include "shipping/http_transport.h"

// The result for an answer that leaves the log with the launcher, to be
// offered again: any answer but a collector's word that it has the log or
// refuses it for good. A refusal that may pass (5xx, 429 Too Many Requests,
// 408 Request Timeout), a proxy that stopped the request (407 Proxy
// Authentication Required, or any refusal of its own), a captive portal's
// redirect or page, an answer that came before the request was sent whole.
inline constexpr platform::error_code ERROR_LOG_NOT_ACCEPTED =
    shipping::ERROR_HTTP_INVALID_SERVER_RESPONSE;

// Posts `length` bytes of `body` through `transport`, with the header line
// `X-Log-Name: LOG_NAME` after the two of every upload when `log_name` is
// not null (the name of a run's log, which says which run it is and when it
// began), and `X-Logs-Dropped: N` when `logs_dropped` is not 0. 0 when the
// log may go: a collector has it (a 200 to the whole request whose
// X-Log-Stored names the SHA-256 of `body`, or, without that header, whose
// body says "stored as log" or "already stored as log"), or refuses it for
// good (a 4xx with X-Log-Refused); ERROR_LOG_NOT_ACCEPTED for any other
// answer; or the request's failure as a WinINet code (12007, 12029, 12002,
// 12030, ...; 12005 for a host or path that is refused unsent, 87 for a name
// that is not one header value). `*answer`, when given, receives the
// answer's head (status 0 when none came), whose Retry-After the back-off
// reads.
platform::error_code post_log_data(shipping::http_transport& transport, const char16_t* host,
                                   const char16_t* path, const char* log_name, const void* body,
                                   uint32_t length, uint32_t logs_dropped = 0,
                                   shipping::http_answer* answer = nullptr);

// Whether `result` means that the server cannot be reached at all (name not
// resolved, no connection, time-out): further uploads in the same exit
// would only fail the same way.
bool server_unreachable(platform::error_code result);
