// The wait that an answer's Retry-After asks of a client (RFC 9110): a
// number of seconds, or an HTTP-date.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "shipping/http_transport.h"

namespace shipping {

// A number of seconds too large to hold is taken as this many.
inline constexpr int64_t longest_retry_after = int64_t{1} << 31;

// The seconds from `now` (seconds since 1970) that `value` asks to wait:
// delay-seconds, or an HTTP-date in any of its three forms (IMF-fixdate,
// the obsolete RFC 850 form with its two-digit year, asctime's), a date that
// has passed asking for none. Nothing for anything else.
std::optional<int64_t> retry_after_seconds(std::string_view value, int64_t now);

// The same for the first Retry-After header of `answer`, if it has one.
std::optional<int64_t> retry_after_seconds(const http_answer& answer, int64_t now);

}  // namespace shipping
