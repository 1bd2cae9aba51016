// Times as the web view and the API show them: UTC, to the second.
#pragma once
#include <cstdint>
#include <string>

// "2026-12-21T23:48:28Z" for a count of seconds since 1970.
std::string utc_iso(int64_t seconds);
// "2026-12-21", the day of it.
std::string utc_day(int64_t seconds);
