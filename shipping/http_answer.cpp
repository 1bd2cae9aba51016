#include "shipping/http_answer.h"

namespace shipping {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The status of a status line, or 0 when the line is none.
uint32_t status_of(std::string_view line) {
  bool status_line = line.size() >= 12 && line.substr(0, 7) == "HTTP/1." && digit(line[7]) &&
                     line[8] == ' ' && line[9] >= '1' && digit(line[9]) && digit(line[10]) &&
                     digit(line[11]) && (line.size() == 12 || line[12] == ' ');
  if (!status_line) return 0;
  return static_cast<uint32_t>((line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0'));
}

std::string_view trimmed(std::string_view text) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

}  // namespace

answer_state parse_answer(std::string_view text, http_answer* answer) {
  for (;;) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) return answer_state::incomplete;
    std::string_view status_line = without_cr(text.substr(0, end));
    uint32_t code = status_of(status_line);
    if (code == 0) return answer_state::invalid;
    // The answer's header lines, up to its blank line.
    bool final = code >= 200;
    if (final) {
      answer->status = code;
      answer->status_line = std::string(status_line);
      answer->headers.clear();
      answer->head_complete = false;
    }
    size_t start = end + 1;
    for (;;) {
      end = text.find('\n', start);
      if (end == std::string_view::npos) return final ? answer_state::status : answer_state::incomplete;
      std::string_view line = without_cr(text.substr(start, end - start));
      start = end + 1;
      if (line.empty()) break;
      size_t colon = line.find(':');
      if (final && colon != std::string_view::npos) {
        answer->headers.emplace_back(std::string(trimmed(line.substr(0, colon))),
                                     std::string(trimmed(line.substr(colon + 1))));
      }
    }
    if (final) {
      answer->head_complete = true;
      return answer_state::head;
    }
    text.remove_prefix(start);
  }
}

}  // namespace shipping
