// The log-collection request: one upload frame as the body of one POST to
// the configured host and path.
#pragma once
#include <cstdint>

#include <string>
#include <string_view>

#include "platform/error_codes.h"
#include "shipping/destination.h"
#include "shipping/http_transport.h"

namespace shipping {

// What a product whose collector checks upload keys sends with each log:
// its key, and the product that the log's header names.
struct product_key {
  std::string_view key;
  std::string_view product;  // UTF-8; empty when the log names none
};

}  // namespace shipping

// The result for an answer that leaves the log with the launcher, to be
// offered again: any answer but a collector's word that it has the log or
// refuses it for good. A refusal that may pass (5xx, 429 Too Many Requests,
// 408 Request Timeout), a proxy that stopped the request (407 Proxy
// Authentication Required, or any refusal of its own), a captive portal's
// redirect or page, an answer that came before the request was sent whole.
inline constexpr platform::error_code ERROR_LOG_NOT_ACCEPTED =
    shipping::ERROR_HTTP_INVALID_SERVER_RESPONSE;

// Posts `length` bytes of `body` through `transport` to `to`, with the
// header line `X-Log-Name: LOG_NAME` after the two of every upload when
// `log_name` is not null (the name of a run's log, which says which run it
// is and when it began), `X-Logs-Dropped: N` when `logs_dropped` is not 0,
// and, with `key`, X-Upload-Key and X-Log-Product (the product
// percent-encoded). 0 when the log may go: a collector has it (a 200 to the
// whole request whose X-Log-Stored names the SHA-256 of `body`, or, without
// that header, whose body says "stored as log" or "already stored as log"),
// or refuses it for good (a 4xx with X-Log-Refused, but for a refused upload
// key, which a new key may pass); ERROR_LOG_NOT_ACCEPTED for any other
// answer; or the request's failure as a WinINet code (12007, 12029, 12002,
// 12030, ...; 12005 for a host or path that is refused unsent, 87 for a name
// that is not one header value). `*answer`, when given, receives the
// answer's head (status 0 when none came), whose Retry-After the back-off
// reads.
platform::error_code post_log_data(shipping::http_transport& transport,
                                   const shipping::destination& to, const char16_t* path,
                                   const char* log_name, const void* body, uint32_t length,
                                   uint32_t logs_dropped = 0,
                                   shipping::http_answer* answer = nullptr,
                                   const shipping::product_key* key = nullptr);

// Whether `answer` refuses the product's upload key: the log stays, and
// the folder waits as after a 503.
bool upload_key_refused(const shipping::http_answer& answer);

// `text` with every byte outside printable ASCII (0x20 to 0x7E), and '%'
// itself, as %XX in upper-case hex: a product's name as a header and the
// collector's key file carry it.
std::string percent_encoded(std::string_view text);

// Whether `result` means that the server cannot be reached at all (name not
// resolved, no connection, time-out): further uploads in the same exit
// would only fail the same way.
bool server_unreachable(platform::error_code result);
