// Retry-After as a server may send it: delay-seconds or an HTTP-date in any
// of its three forms, against a fixed "now".
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shipping/retry_after.h"

namespace {

using shipping::retry_after_seconds;

// Monday 2026-06-01 00:00:00 UTC.
constexpr int64_t now = 1780272000;

TEST(RetryAfter, SecondsAndDatesAsRfc9110GivesThem) {
  const struct {
    const char* value;
    std::optional<int64_t> seconds;
  } cases[] = {
      {"600", 600},
      {"0", 0},
      {"2147483647", 2147483647},
      {"2147483648", shipping::longest_retry_after},
      {"99999999999999999999999999", shipping::longest_retry_after},
      {"Mon, 01 Jun 2026 01:00:00 GMT", 3600},       // IMF-fixdate
      {"Monday, 01-Jun-26 01:00:00 GMT", 3600},      // RFC 850
      {"Mon Jun  1 01:00:00 2026", 3600},            // asctime
      {"Mon Jun 11 01:00:00 2026", 10 * 86400 + 3600},
      {"Mon, 01 Jun 2026 00:00:00 GMT", 0},          // now
      {"Sun, 06 Nov 1994 08:49:37 GMT", 0},          // passed
      {"Sun, 31 May 2026 23:59:60 GMT", 0},          // a leap second, passed
      // A two-digit year is within 50 years ahead, else a century back.
      {"Sunday, 01-Jun-70 00:00:00 GMT", 1388534400},
      {"Wednesday, 01-Jun-77 00:00:00 GMT", 0},
      // Not one.
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"5.5", std::nullopt},
      {"0x10", std::nullopt},
      {"soon", std::nullopt},
      {"Mon, 31 Jun 2026 01:00:00 GMT", std::nullopt},  // no such day
      {"Mon, 01 Jun 2026 24:00:00 GMT", std::nullopt},
      {"Mon, 01 Jun 2026 01:60:00 GMT", std::nullopt},
      {"Mon, 1 Jun 2026 01:00:00 GMT", std::nullopt},
      {"mon, 01 jun 2026 01:00:00 GMT", std::nullopt},  // case-sensitive
      {"Mon, 01 Jun 2026 01:00:00 UTC", std::nullopt},
      {"Mon, 01 Jun 2026 01:00:00 GMT trailing", std::nullopt},
      {"Mon, 01 Jun 26 01:00:00 GMT", std::nullopt},
      {"Mon, 01-Jun-26 01:00:00 GMT", std::nullopt},  // RFC 850 with a short day name
      {"Mon Jun 1 01:00:00 2026", std::nullopt},      // asctime pads the day with a space
  };
  for (const auto& c : cases) EXPECT_EQ(retry_after_seconds(c.value, now), c.seconds) << c.value;
}

TEST(RetryAfter, TheFirstHeaderOfAnyCaseIsRead) {
  shipping::http_answer answer;
  answer.status = 503;
  EXPECT_EQ(retry_after_seconds(answer, now), std::nullopt);
  answer.headers = {{"Content-Type", "text/plain"}, {"retry-after", "120"}, {"Retry-After", "5"}};
  EXPECT_EQ(retry_after_seconds(answer, now), 120);
}

}  // namespace
