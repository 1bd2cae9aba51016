// The answer to a request as far as the client reads it: the head of the
// final answer, after any interim (1xx) answers, and the first bytes of its
// body, enough for a collector's word on what it stored.
#pragma once
#include <cstddef>
#include <string_view>

#include "shipping/http_transport.h"

namespace shipping {

enum class answer_state {
  incomplete,  // no final status line yet
  status,      // the final status line, not yet the whole head
  head,        // the final answer's head, through its blank line
  whole,       // the head and as much of the body as is read
  invalid,     // a line that must be a status line is none
};

// An answer that has not given its final status line within this many
// bytes is not an HTTP answer; a head that goes on past it is read no
// further.
inline constexpr size_t answer_limit = 16384;

// How much of a body is read at most: a collector's body begins with what
// it stored ("stored as log N").
inline constexpr size_t answer_body_prefix = 64;

// Reads what has come of an answer: interim answers are passed over whole,
// head and all, and the first other status line ("HTTP/1.x NNN" and an
// optional reason, ending in LF or CR LF) gives the final status, then its
// header lines follow, each "name: value" (a line without a colon is passed
// over), then its body: the bytes after the head's blank line, as sent.
// Of the body, answer_body_prefix bytes are read, fewer when a
// Content-Length (not overridden by a Transfer-Encoding) says so, none for
// a 204 or 304, which have none; a body of no known length may also end
// with the connection. `*answer` receives the status, the status line, the
// header lines that came whole and what came of the body. The state only
// moves forward as more bytes come: a status, once read, stays, and so does
// an invalid answer.
answer_state parse_answer(std::string_view text, http_answer* answer);

}  // namespace shipping
