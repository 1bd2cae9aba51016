/*
 * Runs one request and its answer in a single loop over a non-blocking stream. Each round waits
 * until the stream is ready or the deadline passes, takes in what has come before it sends more,
 * and parses the whole text received so far again. The parse state steers the rest: a final status
 * line stops the sending, and a whole answer ends the loop. The deadline is moved only at chosen
 * points, which is what bounds a slow server.
 */
#include "shipping/http_exchange.h"

#include <poll.h>

#include <algorithm>

#include "shipping/http_answer.h"
#include "shipping/tcp_connection.h"

namespace shipping {
namespace {

// Spreads the count over both parts in order: with a head of 100 bytes, a body of 50 and 120 sent,
// the head is used up and the body moves on by 20, leaving 30.
void consume(iovec (&parts)[2], size_t sent) {
  for (iovec& part : parts) {
    size_t used = std::min(part.iov_len, sent);
    part.iov_base = static_cast<char*>(part.iov_base) + used;
    part.iov_len -= used;
    sent -= used;
  }
}

}  // namespace

transport_failure exchange(byte_stream& stream, const std::string& head, const void* body,
                           size_t length, std::chrono::seconds stall, http_answer* answer) {
  iovec parts[2] = {{const_cast<char*>(head.data()), head.size()},
                    {const_cast<void*>(body), length}};
  size_t unsent = head.size() + length;
  std::string text;
  answer_state state = answer_state::incomplete;
  steady::time_point deadline = steady::now() + stall;
  for (;;) {
    bool answered = state != answer_state::incomplete;  // the final status line has come
    bool sending = unsent > 0 && !answered;
    // POLLOUT is asked for only while there is something to send; otherwise a writable socket
    // would end each wait at once and the loop would spin.
    const short wanted = sending ? POLLIN | POLLOUT : POLLIN;
    // Buffered bytes are taken without a wait, since poll cannot see them and might sit out the
    // deadline.
    short ready = stream.buffered() ? POLLIN : wait_for(stream.descriptor(), wanted, deadline);
    if (ready == 0) {
      // With a complete head, only body bytes are late, and the answer is good without them; a
      // head cut short is a timeout.
      return state == answer_state::head ? transport_failure::none : transport_failure::timeout;
    }
    if ((ready & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char chunk[4096];
      // The cap keeps the text within answer_limit. The size asked for is never 0, because a full
      // text returns below before the next receive.
      stream_step got = stream.receive(chunk, std::min(sizeof chunk, answer_limit - text.size()));
      if (got.again) {
        // Bytes of the channel's own (a secure channel's tickets), none of
        // the answer: a stream that is sending goes on with it.
        if (!sending) continue;
      } else if (got.failure != transport_failure::none || got.bytes == 0) {
        if (answered) return transport_failure::none;
        return got.failure != transport_failure::none ? got.failure
                                                      : transport_failure::connection_aborted;
      } else {
        text.append(chunk, got.bytes);
        state = parse_answer(text, answer);
        if (state == answer_state::invalid) return transport_failure::invalid_response;
        // True once, in the round that brings the final status line. Later bytes do not renew the
        // deadline, so the rest of the head has one stall period in all.
        if (!answered && state != answer_state::incomplete) {
          answer->sent_whole = unsent == 0;
          deadline = steady::now() + stall;
        } else if (sending) {
          // While sending, interim answers count as progress; once all is sent they no longer do.
          deadline = steady::now() + stall;
        }
        if (state == answer_state::whole) return transport_failure::none;
        // No more is read: what came of a head stands, and a status line
        // that has not come is not HTTP.
        if (text.size() >= answer_limit) {
          return state == answer_state::incomplete ? transport_failure::invalid_response
                                                   : transport_failure::none;
        }
        continue;
      }
      // Reached with readable but fruitless input too, so writing waits until poll has reported
      // room.
      if ((ready & POLLOUT) == 0) continue;
    }
    stream_step sent = stream.send(parts);
    if (sent.again) continue;
    if (sent.failure != transport_failure::none) return sent.failure;
    consume(parts, sent.bytes);
    unsent -= sent.bytes;
    // The last send also starts the time allowed for the status line.
    deadline = steady::now() + stall;
  }
}

}  // namespace shipping
