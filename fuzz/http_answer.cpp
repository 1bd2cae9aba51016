// The upload client's reading of an answer's head, over the bytes that a
// server sends: every prefix of them, as they may come in pieces. The state
// only moves forward (no status, the status line, the whole head), or
// becomes invalid before any status and stays so; a status, once read, is
// the same for every longer prefix and lies in 200 to 999, and the headers
// of a shorter prefix are the first of a longer one's.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shipping/http_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using shipping::answer_limit;
  using shipping::answer_state;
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
    if (before == answer_state::head && state != answer_state::head) __builtin_trap();
    if (before == answer_state::status && state == answer_state::incomplete) __builtin_trap();
    if (state == answer_state::status || state == answer_state::head) {
      if (answer.status < 200 || answer.status > 999) __builtin_trap();
      if (answer.head_complete != (state == answer_state::head)) __builtin_trap();
      if (before == answer_state::status || before == answer_state::head) {
        if (answer.status != first.status || answer.status_line != first.status_line ||
            answer.headers.size() < first.headers.size())
          __builtin_trap();
        for (size_t i = 0; i < first.headers.size(); ++i) {
          if (answer.headers[i] != first.headers[i]) __builtin_trap();
        }
      }
      first = answer;
    }
    before = state;
  }
  return 0;
}
