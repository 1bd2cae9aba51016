/*
 * Turns a log's name into a time and decides whether that time may date the run. parse_run_name
 * matches the characters against the protocol's shape, then checks the calendar and clock ranges,
 * and fills `name` only when both pass. run_started then weighs the parsed time against the
 * arrival time.
 */
#include "collector/intake/run_name.h"

#include <chrono>

#include "protocol/log_protocol.h"

namespace {

// The protocol's shape, as the reason shows it to a reader.
constexpr std::string_view shown_shape = "YYYY-MM-DD_HH.MM.SS.NNNNNN.log";
static_assert(shown_shape.size() == std::string_view(protocol::run_name_shape).size());

// True when `text` has the shape: a digit for each '0', the rest as is.
bool has_shape(std::string_view text) {
  constexpr std::string_view shape = protocol::run_name_shape;
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == '0' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

// The `count` digits at `at`.
int number(std::string_view text, size_t at, size_t count) {
  int value = 0;
  for (size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

}  // namespace

bool parse_run_name(std::string_view text, run_name* name, std::string* reason) {
  *reason = std::string(protocol::run_name_header) + " must be a log name " +
            std::string(shown_shape);
  // Past this check the fields hold digits alone, which number() relies on: it subtracts '0'
  // without looking.
  if (!has_shape(text)) return false;
  // 0123456789012345678901234567890
  // 2026-12-22_07.00.46.000443.log
  int y = number(text, 0, 4), mo = number(text, 5, 2), d = number(text, 8, 2),
      h = number(text, 11, 2), mi = number(text, 14, 2), s = number(text, 17, 2),
      ms = number(text, 20, 6);
  using namespace std::chrono;
  year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // The shape lets 2026-02-30 through; date.ok() refuses it.
  if (!date.ok() || h > 23 || mi > 59 || s > 59 || ms > protocol::largest_millisecond) {
    *reason += ", with a real date, time of day and millisecond (000000 to 000999)";
    return false;
  }
  name->text = std::string(text);
  // For 2000-01-02_00.01.05 this is 946684800 + 86400 + 65 = 946771265.
  name->seconds = duration_cast<seconds>(sys_days{date}.time_since_epoch()).count() +
                  h * 3600 + mi * 60 + s;
  name->milliseconds = ms;
  reason->clear();
  return true;
}

int64_t run_started(const std::optional<run_name>& name, int64_t received) {
  // Both ends of the range count as inside: a name exactly 86400 seconds past `received` still
  // dates the run.
  if (!name || name->seconds < earliest_named_run || name->seconds > received + latest_name_lead) {
    return received;
  }
  return name->seconds;
}
