#include "collector/intake/run_header.h"

#include "collector/text/number_text.h"
#include "protocol/log_protocol.h"

namespace {

constexpr std::string_view meta_prefix = "META:stub:", stub_prefix = protocol::line_prefix;

// A number in a range, written in decimal as the launcher writes it.
std::optional<int64_t> number(std::string_view text, int64_t low, int64_t high) {
  int64_t value = 0;
  if (!parse_whole_number(text, &value) || value < low || value > high) return std::nullopt;
  return value;
}

// A name or a version is short; a longer value is not one the launcher
// wrote, and would fill every page and counter that shows it.
constexpr size_t longest_text = 256;

void set_number(std::optional<int64_t>* field, std::string_view value, int64_t low,
                int64_t high) {
  if (!*field) *field = number(value, low, high);
}

void set_text(std::optional<std::string>* field, std::string_view value,
              size_t longest = longest_text) {
  if (!*field && value.size() <= longest) *field = std::string(value);
}

// The context lines after the header's last line: "META:stub:" lines only,
// up to the first other line.
void parse_context(std::string_view log, run_header* header) {
  while (!log.empty()) {
    size_t end = log.find('\n');
    std::string_view line = log.substr(0, end);
    log = end == std::string_view::npos ? std::string_view() : log.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with(meta_prefix)) return;
    line.remove_prefix(meta_prefix.size());
    size_t eq = line.find(" = ");
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 3);
    if (key == "distribution") set_text(&header->distribution, value, longest_context_value);
    else if (key == "libc") set_text(&header->libc, value, longest_context_value);
    else if (key == "processor") set_text(&header->processor, value, longest_context_value);
    else if (key == "locale") set_text(&header->locale, value, longest_context_value);
    else if (key == "processors") set_number(&header->processors, value, 1, INT32_MAX);
    else if (key == "memory_mib") set_number(&header->memory_mib, value, 1, INT64_MAX);
  }
}

}  // namespace

run_header parse_run_header(std::string_view log) {
  run_header header;
  while (!log.empty()) {
    size_t end = log.find('\n');
    std::string_view line = log.substr(0, end);
    log = end == std::string_view::npos ? std::string_view() : log.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);

    if (line.starts_with(stub_prefix)) continue;  // the header's own failure lines
    if (!line.starts_with(meta_prefix)) break;
    line.remove_prefix(meta_prefix.size());
    size_t eq = line.find(" = ");
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 3);
    if (key == "version") set_text(&header.version, value);
    else if (key == "product") set_text(&header.product, value);
    else if (key == "major_version") set_number(&header.major_version, value, INT32_MIN, INT32_MAX);
    else if (key == "minor_version") set_number(&header.minor_version, value, INT32_MIN, INT32_MAX);
    else if (key == "product_type") set_number(&header.product_type, value, 0, 255);
    else if (key == "suite_mask") set_number(&header.suite_mask, value, 0, 65535);
    else if (key == "bitness") {
      set_number(&header.bitness, value, 32, 64);
      if (header.bitness && *header.bitness != 32 && *header.bitness != 64) header.bitness.reset();
      parse_context(log, &header);
      break;  // the header's last line
    }
  }
  return header;
}
