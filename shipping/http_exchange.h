// One request and the start of its answer over a connection, whatever the
// bytes travel in: the plain socket's, or a secure channel's records.
#pragma once
#include <sys/uio.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "shipping/http_transport.h"

namespace shipping {

// What one call on a stream did: `bytes` moved (0 from receive: the peer
// ended its side), or nothing yet (`again`), or a failure.
struct stream_step {
  size_t bytes = 0;
  bool again = false;
  transport_failure failure = transport_failure::none;
};

// A connected, non-blocking byte stream.
class byte_stream {
 public:
  virtual ~byte_stream() = default;
  virtual int descriptor() const = 0;
  virtual stream_step receive(char* into, size_t size) = 0;
  // Sends from the first of the parts that is not empty on.
  virtual stream_step send(const iovec (&parts)[2]) = 0;
  // Whether bytes are ready that no wait on the descriptor would show.
  virtual bool buffered() const = 0;
};

// Sends the head and the body and reads the final answer's head and the
// first bytes of its body (shipping/http_answer.h's parse_answer). The
// answer is watched for while sending: a server may answer before it has
// read the whole body, and then the sending stops, the answer saying that
// the request was not sent whole. A transfer that moves no byte for `stall`
// fails; once everything is sent, the status line must come within that
// time, and once the status line has come, the rest of the head too, so that
// a server that trickles its answer cannot hold the caller either. What came
// of the body by then stands, and so does an answer that ends or breaks
// after its status line, for what came of it.
transport_failure exchange(byte_stream& stream, const std::string& head, const void* body,
                           size_t length, std::chrono::seconds stall, http_answer* answer);

}  // namespace shipping
