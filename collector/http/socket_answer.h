// An answer written straight to a connection's socket, for the moments when
// the HTTP library cannot queue one: a request refused before the library
// has it, or in the middle of its body. The connection is closed after it,
// so that nothing else is written on it and the rest is never read.
#pragma once
#include <string>

#include "collector/http/http_message.h"

// The answer as bytes on the wire, for a connection that is not a plain
// socket (TLS).
std::string answer_bytes(const http_response& response);

// Sends what fits in the socket's buffer without waiting: a short answer
// goes whole, and a client that does not read gets what fitted.
void answer_on_socket(int fd, const http_response& response);
