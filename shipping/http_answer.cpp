/*
 * Parses an answer from the text received so far. Nothing is kept between calls: each one starts
 * again at the first byte, so the caller must pass everything that has come, not just the newest
 * piece. parse_answer steps over interim answers until it meets a final status line, collects that
 * answer's headers, and lets body_wanted decide from them how many body bytes make the answer
 * whole.
 */
#include "shipping/http_answer.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "shipping/ascii_text.h"

namespace shipping {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The status of a status line, or 0 when the line is none.
uint32_t status_of(std::string_view line) {
  // The length test comes first because the others index up to line[11]. A first digit of at least
  // 1 keeps real statuses at 100 or more, which leaves 0 free to mean none.
  bool status_line = line.size() >= 12 && line.substr(0, 7) == "HTTP/1." && digit(line[7]) &&
                     line[8] == ' ' && line[9] >= '1' && digit(line[9]) && digit(line[10]) &&
                     digit(line[11]) && (line.size() == 12 || line[12] == ' ');
  if (!status_line) return 0;
  return static_cast<uint32_t>((line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0'));
}

std::string_view trimmed(std::string_view text) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  // The last position exists because a non-blank was found above: in "  a b " start is 2, the last
  // is 4, and 3 characters are kept.
  return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

// A Content-Length's value: digits alone, few enough not to overflow.
bool content_length(std::string_view value, uint64_t* length) {
  // Eighteen digits stay below 10^18, well within 64 bits. Leading zeros count towards the limit,
  // and a refused value leaves `*length` as it was.
  if (value.empty() || value.size() > 18 || !std::all_of(value.begin(), value.end(), digit)) {
    return false;
  }
  *length = 0;
  for (char c : value) *length = *length * 10 + static_cast<uint64_t>(c - '0');
  return true;
}

// How many of the body's first bytes are read (see parse_answer). Lines
// that do not give one length give none.
size_t body_wanted(const http_answer& answer) {
  if (answer.status == 204 || answer.status == 304) return 0;
  std::optional<uint64_t> length;
  for (const auto& [name, value] : answer.headers) {
    // Returns at once, so an earlier Content-Length is overridden as well.
    if (same_ascii_text(name, "Transfer-Encoding")) return answer_body_prefix;
    if (!same_ascii_text(name, "Content-Length")) continue;
    uint64_t given = 0;
    // Repeated lengths are accepted while they agree: 5 and 5 give 5, but 5 and 6 count as no
    // known length.
    if (!content_length(value, &given) || (length && *length != given)) return answer_body_prefix;
    length = given;
  }
  // The minimum is taken in 64 bits, before the cast, so that a huge length cannot be cut to a
  // small one where size_t is narrower.
  return length ? static_cast<size_t>(std::min<uint64_t>(*length, answer_body_prefix))
                : answer_body_prefix;
}

}  // namespace

answer_state parse_answer(std::string_view text, http_answer* answer) {
  for (;;) {
    size_t end = text.find('\n');
    // A line is judged only once its LF has come, so a status line cut short waits for more bytes
    // instead of being called invalid.
    if (end == std::string_view::npos) return answer_state::incomplete;
    std::string_view status_line = without_cr(text.substr(0, end));
    uint32_t code = status_of(status_line);
    if (code == 0) return answer_state::invalid;
    // The answer's header lines, up to its blank line.
    bool final = code >= 200;
    // Refills the answer from scratch, or headers would pile up with each call. sent_whole is left
    // alone, because exchange sets it once and calls here again afterwards.
    if (final) {
      answer->status = code;
      answer->status_line = std::string(status_line);
      answer->headers.clear();
      answer->head_complete = false;
      answer->body.clear();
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
      size_t wanted = body_wanted(*answer);
      // start is at most the text's size, where substr gives an empty string, so a head with no
      // body yet is fine.
      answer->body = std::string(text.substr(start, wanted));
      // With nothing wanted, as for a 204, the answer is whole as soon as its head is.
      return answer->body.size() == wanted ? answer_state::whole : answer_state::head;
    }
    // Drops the interim answer, head and all, so that the next round begins at the following
    // status line.
    text.remove_prefix(start);
  }
}

}  // namespace shipping
