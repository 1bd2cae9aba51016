// The upload client's reading of an answer, over the bytes that a server
// sends: every prefix of them, as they may come in pieces (so every split
// of the head and the body across reads). The state only moves forward (no
// status, the status line, the whole head, the head and the body's prefix),
// or becomes invalid before any status and stays so; a status, once read,
// is the same for every longer prefix and lies in 200 to 999; the headers
// of a shorter prefix are the first of a longer one's, and so is its body,
// which is empty until the head is whole, never longer than its bound, and
// once read as far as it is read, the same for every longer prefix.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shipping/http_answer.h"

namespace {

using shipping::answer_state;

// The states of an answer that is HTTP, in the order they come.
int rank(answer_state state) {
  switch (state) {
    case answer_state::incomplete: return 0;
    case answer_state::status: return 1;
    case answer_state::head: return 2;
    case answer_state::whole: return 3;
    case answer_state::invalid: return -1;
  }
  return -1;
}

bool starts_with(const shipping::http_answer& longer, const shipping::http_answer& shorter) {
  if (longer.status != shorter.status || longer.status_line != shorter.status_line ||
      longer.headers.size() < shorter.headers.size() ||
      !std::string_view(longer.body).starts_with(shorter.body))
    return false;
  for (size_t i = 0; i < shorter.headers.size(); ++i) {
    if (longer.headers[i] != shorter.headers[i]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using shipping::answer_limit;
  std::string_view text(reinterpret_cast<const char*>(data),
                        size < answer_limit ? size : answer_limit);
  answer_state before = answer_state::incomplete;
  shipping::http_answer first;
  for (size_t length = 0; length <= text.size(); ++length) {
    shipping::http_answer answer;
    answer_state state = shipping::parse_answer(text.substr(0, length), &answer);
    if (before == answer_state::invalid && state != answer_state::invalid) __builtin_trap();
    if (state == answer_state::invalid && before != answer_state::incomplete &&
        before != answer_state::invalid)
      __builtin_trap();
    if (state != answer_state::invalid && rank(state) < rank(before)) __builtin_trap();
    if (rank(state) >= rank(answer_state::status)) {
      if (answer.status < 200 || answer.status > 999) __builtin_trap();
      if (answer.head_complete != (rank(state) >= rank(answer_state::head))) __builtin_trap();
      if (answer.body.size() > shipping::answer_body_prefix) __builtin_trap();
      if (!answer.head_complete && !answer.body.empty()) __builtin_trap();
      if (rank(before) >= rank(answer_state::status)) {
        if (!starts_with(answer, first)) __builtin_trap();
        if (before == answer_state::whole && answer.body != first.body) __builtin_trap();
      }
      first = answer;
    }
    before = state;
  }
  return 0;
}
