// The collector's check and decoder of an upload frame, over the body of a
// request as it arrives: the header check alone (as the server makes it on
// the first five bytes) and the whole decode, which must give exactly the
// declared size or refuse with a reason.
#include <lzo/lzoconf.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "collector/intake/frame_decoder.h"

namespace {

// Small enough that a frame declaring the most does not slow the run down.
constexpr uint32_t max_log_size = 1u << 20;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (lzo_init() != LZO_E_OK) __builtin_trap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text, reason;
  uint32_t declared = 0;
  if (size >= protocol::frame_header_size) {
    frame_status header = check_frame_header(data, size, max_log_size, &declared, &reason);
    if (header != frame_status::ok && reason.empty()) __builtin_trap();
  }
  frame_status status = decode_frame(data, size, max_log_size, &text, &reason);
  if (status == frame_status::ok && text.size() != declared) __builtin_trap();
  if (status != frame_status::ok && (reason.empty() || !text.empty())) __builtin_trap();
  return 0;
}
