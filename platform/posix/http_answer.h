// The answer to a request as far as the client reads it: its status line,
// after any interim (1xx) answers. Nothing beyond it is looked at.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform::posix {

enum class answer_state { incomplete, final, invalid };

// An answer that has not given its final status line within this many
// bytes is not an HTTP answer.
inline constexpr size_t answer_limit = 16384;

// Reads what has come of an answer: interim answers are passed over whole,
// head and all, and the first other status line ("HTTP/1.x NNN" and an
// optional reason, ending in LF or CR LF) gives the final status, in
// `*status`. Invalid as soon as a complete line is not a status line where
// one must be; what is final or invalid stays so however more bytes come.
answer_state parse_answer(std::string_view text, uint32_t* status);

}  // namespace platform::posix
