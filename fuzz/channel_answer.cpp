// The upload client's exchange over what a secure channel's server may send
// once the handshake is done: the answer's bytes in records of any size, the
// channel's own records between them (tickets, key updates: nothing for the
// answer), its end with or without the server's notice, and a broken
// channel, at any point, while the request is still being sent or after.
// The input is a script of steps, each a control byte: its low two bits the
// kind (0 bytes, 1 a record of the channel's own, 2 the end, 3 a break), and
// for bytes its upper six bits one less than their count, which follow.
// The exchange must end at the script's end at the latest; what it reads
// is what parse_answer makes of the bytes that came, within the bounds.
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "shipping/http_answer.h"
#include "shipping/http_exchange.h"

namespace {

using shipping::stream_step;
using shipping::transport_failure;

// A descriptor that is always ready both ways, so that the exchange's waits
// return at once and the script alone decides what comes.
class always_ready {
 public:
  always_ready() : fd_(eventfd(1, EFD_CLOEXEC)) {}
  always_ready(const always_ready&) = delete;
  always_ready& operator=(const always_ready&) = delete;
  ~always_ready() { close(fd_); }
  int get() const { return fd_; }

 private:
  int fd_;
};

class scripted_channel final : public shipping::byte_stream {
 public:
  scripted_channel(const uint8_t* data, size_t size, int fd)
      : at_(data), end_(data + size), fd_(fd) {}
  int descriptor() const override { return fd_; }
  stream_step receive(char* into, size_t size) override {
    if (at_ == end_) return {};
    const uint8_t control = *at_++;
    switch (control & 3) {
      case 0: {
        size_t count = std::min<size_t>({static_cast<size_t>(control >> 2) + 1, size,
                                         static_cast<size_t>(end_ - at_)});
        std::copy(at_, at_ + count, into);
        received.append(reinterpret_cast<const char*>(at_), count);
        at_ += count;
        return {.bytes = count};
      }
      case 1: return {.again = true};
      case 2: at_ = end_; return {};
      default: at_ = end_; return {.failure = transport_failure::connection_reset};
    }
  }
  // A record's worth at a time, as a channel takes the request.
  stream_step send(const iovec (&parts)[2]) override {
    const iovec& part = parts[0].iov_len > 0 ? parts[0] : parts[1];
    return {.bytes = std::min<size_t>(part.iov_len, 512)};
  }
  bool buffered() const override { return false; }

  std::string received;

 private:
  const uint8_t* at_;
  const uint8_t* end_;
  int fd_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  always_ready ready;
  scripted_channel channel(data, size, ready.get());
  const std::string head = "POST /log/v5/ HTTP/1.1\r\nHost: logs.example\r\n\r\n";
  const std::string body(2000, 'x');
  shipping::http_answer answer;
  const transport_failure failure = shipping::exchange(channel, head, body.data(), body.size(),
                                                       std::chrono::seconds(30), &answer);
  if (channel.received.size() > shipping::answer_limit) __builtin_trap();
  shipping::http_answer again;
  const shipping::answer_state state = shipping::parse_answer(channel.received, &again);
  if (failure == transport_failure::none) {
    // An answer stands only once its status line came, and then it is the
    // one that its bytes make.
    if (state == shipping::answer_state::incomplete || state == shipping::answer_state::invalid)
      __builtin_trap();
    if (answer.status != again.status || answer.headers != again.headers ||
        answer.body != again.body || answer.body.size() > shipping::answer_body_prefix)
      __builtin_trap();
  } else if (failure == transport_failure::invalid_response) {
    if (state != shipping::answer_state::invalid &&
        channel.received.size() < shipping::answer_limit)
      __builtin_trap();
  } else if (failure != transport_failure::connection_aborted &&
             failure != transport_failure::connection_reset) {
    __builtin_trap();
  }
  return 0;
}
