// The upload client's reading of an answer, over the bytes that a server
// sends: every prefix of them, as they may come in pieces. A status, once
// final, is the same for every longer prefix and lies in 200 to 999; an
// answer found invalid stays so.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/posix/http_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using platform::posix::answer_limit;
  using platform::posix::answer_state;
  std::string_view answer(reinterpret_cast<const char*>(data),
                          size < answer_limit ? size : answer_limit);
  answer_state before = answer_state::incomplete;
  uint32_t first = 0;
  for (size_t length = 0; length <= answer.size(); ++length) {
    uint32_t status = 0;
    answer_state state = platform::posix::parse_answer(answer.substr(0, length), &status);
    if (before != answer_state::incomplete && state != before) __builtin_trap();
    if (state == answer_state::final) {
      if (status < 200 || status > 999) __builtin_trap();
      if (before == answer_state::final && status != first) __builtin_trap();
      first = status;
    }
    before = state;
  }
  return 0;
}
