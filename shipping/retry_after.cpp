#include "shipping/retry_after.h"

#include <chrono>

namespace shipping {
namespace {

constexpr std::string_view short_days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::string_view long_days[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                          "Friday", "Saturday", "Sunday"};
constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool digit(char c) { return c >= '0' && c <= '9'; }

// Reads a date's text from the front; every step consumes only what it
// matches, and a step that fails leaves the reader where it was. The names
// are case-sensitive, as HTTP-date is.
class date_reader {
 public:
  explicit date_reader(std::string_view text) : text_(text) {}

  bool literal(std::string_view expected) {
    if (!text_.starts_with(expected)) return false;
    text_.remove_prefix(expected.size());
    return true;
  }
  // Exactly `count` digits.
  bool number(size_t count, int* value) {
    if (text_.size() < count) return false;
    int result = 0;
    for (size_t i = 0; i < count; ++i) {
      if (!digit(text_[i])) return false;
      result = result * 10 + (text_[i] - '0');
    }
    text_.remove_prefix(count);
    *value = result;
    return true;
  }
  // One of `names`; `*index` its place, when asked.
  template <size_t n>
  bool name(const std::string_view (&names)[n], int* index = nullptr) {
    for (size_t i = 0; i < n; ++i) {
      if (literal(names[i])) {
        if (index != nullptr) *index = static_cast<int>(i) + 1;
        return true;
      }
    }
    return false;
  }
  // HH:MM:SS, a leap second allowed.
  bool time_of_day(int* hour, int* minute, int* second) {
    return number(2, hour) && literal(":") && number(2, minute) && literal(":") &&
           number(2, second) && *hour <= 23 && *minute <= 59 && *second <= 60;
  }
  bool at_end() const { return text_.empty(); }

 private:
  std::string_view text_;
};

struct date_fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Sun, 06 Nov 1994 08:49:37 GMT
bool imf_fixdate(std::string_view text, date_fields* d) {
  date_reader r(text);
  return r.name(short_days) && r.literal(", ") && r.number(2, &d->day) && r.literal(" ") &&
         r.name(months, &d->month) && r.literal(" ") && r.number(4, &d->year) && r.literal(" ") &&
         r.time_of_day(&d->hour, &d->minute, &d->second) && r.literal(" GMT") && r.at_end();
}

// Sunday, 06-Nov-94 08:49:37 GMT; the year is the century's last two digits.
bool rfc850_date(std::string_view text, date_fields* d) {
  date_reader r(text);
  return r.name(long_days) && r.literal(", ") && r.number(2, &d->day) && r.literal("-") &&
         r.name(months, &d->month) && r.literal("-") && r.number(2, &d->year) &&
         r.literal(" ") && r.time_of_day(&d->hour, &d->minute, &d->second) &&
         r.literal(" GMT") && r.at_end();
}

// Sun Nov  6 08:49:37 1994
bool asctime_date(std::string_view text, date_fields* d) {
  date_reader r(text);
  return r.name(short_days) && r.literal(" ") && r.name(months, &d->month) && r.literal(" ") &&
         (r.number(2, &d->day) || (r.literal(" ") && r.number(1, &d->day))) && r.literal(" ") &&
         r.time_of_day(&d->hour, &d->minute, &d->second) && r.literal(" ") &&
         r.number(4, &d->year) && r.at_end();
}

// The seconds since 1970 of a date that exists; nothing for one that does not.
std::optional<int64_t> date_seconds(const date_fields& d) {
  using namespace std::chrono;
  const year_month_day date{year{d.year}, month{static_cast<unsigned>(d.month)},
                            day{static_cast<unsigned>(d.day)}};
  if (!date.ok()) return std::nullopt;
  return (sys_days{date}.time_since_epoch() + hours{d.hour} + minutes{d.minute} +
          seconds{d.second}) /
         seconds{1};
}

// A two-digit year that would lie more than 50 years ahead is the latest
// such year in the past (RFC 9110, 5.6.7).
int full_year(int two_digits, int64_t now) {
  using namespace std::chrono;
  const int this_year = static_cast<int>(
      year_month_day{floor<days>(sys_seconds{seconds{now}})}.year());
  int year = this_year - this_year % 100 + two_digits;
  if (year > this_year + 50) year -= 100;
  return year;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<int64_t> retry_after_seconds(std::string_view value, int64_t now) {
  if (!value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos) {
    int64_t seconds = 0;
    for (char c : value) {
      seconds = seconds * 10 + (c - '0');
      if (seconds >= longest_retry_after) return longest_retry_after;
    }
    return seconds;
  }
  date_fields fields;
  std::optional<int64_t> at;
  if (imf_fixdate(value, &fields) || asctime_date(value, &fields)) {
    at = date_seconds(fields);
  } else if (rfc850_date(value, &fields)) {
    fields.year = full_year(fields.year, now);
    at = date_seconds(fields);
  }
  if (!at) return std::nullopt;
  return *at > now ? *at - now : 0;
}

std::optional<int64_t> retry_after_seconds(const http_answer& answer, int64_t now) {
  for (const auto& [name, value] : answer.headers) {
    if (equal_ignoring_case(name, "Retry-After")) return retry_after_seconds(value, now);
  }
  return std::nullopt;
}

}  // namespace shipping
