// A request's head (its request line and headers) checked byte by byte
// before the HTTP library parses it. The library reads C strings, so a NUL
// would end a path or a value early and what follows would be dropped
// unseen; a proxy in front may read the same bytes otherwise. So the head
// must be strictly what HTTP/1.1 allows, or it is refused whole:
//
// - lines end in CR LF, or LF alone; a CR anywhere else is refused;
// - the request line is a method (a token), one space, a target of visible
//   ASCII without a percent-encoded NUL (%00), one space, HTTP/d.d;
// - a header is a token, a colon, and a value of visible characters, bytes
//   past ASCII, spaces and tabs: no NUL, no other control byte; a line
//   folded onto the one before is refused;
// - two Content-Length headers must agree.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

struct head_check {
  enum outcome { incomplete, whole, refused };
  outcome result = incomplete;
  size_t size = 0;   // whole: the head's bytes, through its empty line
  int status = 0;    // refused: 400, or 431 for a head longer than the limit
  std::string reason;
};

// Checks the bytes that a connection has sent so far, from its first.
// Malformed bytes are refused as soon as they are seen, a head still
// incomplete after `limit` bytes is refused 431, and the end of the head is
// found without looking at anything after it.
head_check check_request_head(std::string_view bytes, size_t limit);
