// Why a delivery failed, in the sentence that the next run's log gives.
#pragma once
#include <string>

#include "platform/error_codes.h"
#include "shipping/http_transport.h"

namespace shipping {

// The sentence for an upload that failed with `result`, answered with
// `answer` (status 0 when none came), to a destination over a secure
// channel when `secure`: empty for the failures that plain HTTP has always
// waited out without a word (a collector that cannot be reached or asks to
// wait), so that its logs read as they did.
std::string failure_reason(platform::error_code result, const http_answer& answer, bool secure);

}  // namespace shipping
