// The answer to a request as far as the client reads it: the head of the
// final answer, after any interim (1xx) answers. The body is never read.
#pragma once
#include <cstddef>
#include <string_view>

#include "shipping/http_transport.h"

namespace shipping {

enum class answer_state {
  incomplete,  // no final status line yet
  status,      // the final status line, not yet the whole head
  head,        // the final answer's head, through its blank line
  invalid,     // a line that must be a status line is none
};

// An answer that has not given its final status line within this many
// bytes is not an HTTP answer; a head that goes on past it is read no
// further.
inline constexpr size_t answer_limit = 16384;

// Reads what has come of an answer: interim answers are passed over whole,
// head and all, and the first other status line ("HTTP/1.x NNN" and an
// optional reason, ending in LF or CR LF) gives the final status, then its
// header lines follow, each "name: value" (a line without a colon is passed
// over). `*answer` receives the status, the status line and the header lines
// that came whole. The state only moves forward as more bytes come: a
// status, once read, stays, and so does an invalid answer.
answer_state parse_answer(std::string_view text, http_answer* answer);

}  // namespace shipping
