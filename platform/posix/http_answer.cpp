/*
 * Finds the final status in the bytes received of an HTTP answer. No state is kept between calls,
 * so the text must begin at the answer's first byte each time.
 */
#include "platform/posix/http_answer.h"

namespace platform::posix {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// The status of a status line, or 0 when the line is none.
uint32_t status_of(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // The length test comes first, so that indexes up to 11 exist. "HTTP/1.1 200 OK" passes;
  // "HTTP/1.1 2000" fails, its thirteenth character not being a space.
  bool status_line = line.size() >= 12 && line.substr(0, 7) == "HTTP/1." && digit(line[7]) &&
                     line[8] == ' ' && line[9] >= '1' && digit(line[9]) && digit(line[10]) &&
                     digit(line[11]) && (line.size() == 12 || line[12] == ' ');
  if (!status_line) return 0;
  return static_cast<uint32_t>((line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0'));
}

}  // namespace

answer_state parse_answer(std::string_view text, uint32_t* status) {
  for (;;) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) return answer_state::incomplete;
    uint32_t code = status_of(text.substr(0, end));
    if (code == 0) return answer_state::invalid;
    if (code >= 200) {
      *status = code;
      return answer_state::final;
    }
    // An interim answer's header lines, up to its blank line.
    size_t start = end + 1;
    for (;;) {
      end = text.find('\n', start);
      if (end == std::string_view::npos) return answer_state::incomplete;
      std::string_view line = text.substr(start, end - start);
      start = end + 1;
      if (line.empty() || line == "\r") break;
    }
    // The next status line now leads the text: a 100 answer followed by a 200 gives 200 on the
    // second pass.
    text.remove_prefix(start);
  }
}

}  // namespace platform::posix
