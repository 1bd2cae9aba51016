#include "collector/intake/frame_decoder.h"

#include <lzo/lzo1x.h>

using protocol::frame_header_size;

namespace {

// The largest log that a frame of `frame_length` bytes can unpack to: an
// LZO1X stream gives at most 255 bytes for each of its bytes (a match whose
// length runs on in zero bytes), after a short start.
uint64_t largest_log(uint64_t frame_length) {
  return frame_length < frame_header_size ? 0 : (frame_length - frame_header_size) * 256 + 1024;
}

// "0xF0".
std::string hex_byte(uint8_t byte) {
  static const char hex[] = "0123456789ABCDEF";
  return std::string("0x") + hex[byte >> 4] + hex[byte & 15];
}

}  // namespace

frame_status check_frame_header(const uint8_t* header, uint64_t frame_length,
                                uint32_t max_log_size, uint32_t* declared, std::string* reason) {
  if (frame_length < frame_header_size) {
    *reason = frame_length == 0 ? "empty body"
                                : "body shorter than the " + std::to_string(frame_header_size) +
                                      "-byte frame header";
    return frame_status::malformed;
  }
  if (header[0] != protocol::frame_marker) {
    *reason = "bad frame marker " + hex_byte(header[0]) + " (expected " +
              hex_byte(protocol::frame_marker) + ")";
    return frame_status::malformed;
  }
  uint32_t size = uint32_t{header[1]} << 24 | uint32_t{header[2]} << 16 |
                  uint32_t{header[3]} << 8 | header[4];
  if (size > max_log_size) {
    *reason = "declared log size " + std::to_string(size) + " is over the limit of " +
              std::to_string(max_log_size) + " bytes";
    return frame_status::too_large;
  }
  // Even an incompressible log does not grow past this; a longer stream is
  // not one that the launcher made, and the bound keeps the read short.
  if (frame_length > protocol::frame_bound(size)) {
    *reason = "frame of " + std::to_string(frame_length) + " bytes is longer than any frame of a " +
              std::to_string(size) + "-byte log";
    return frame_status::malformed;
  }
  // Nor can a few bytes claim a log that no stream of their length gives:
  // the declared size is allocated before decompression.
  if (size > largest_log(frame_length)) {
    *reason = "frame of " + std::to_string(frame_length) + " bytes cannot hold a " +
              std::to_string(size) + "-byte log";
    return frame_status::malformed;
  }
  *declared = size;
  return frame_status::ok;
}

frame_status decode_frame(const uint8_t* frame, size_t length, uint32_t max_log_size,
                          std::string* text, std::string* reason) {
  uint32_t declared = 0;
  frame_status status = check_frame_header(frame, length, max_log_size, &declared, reason);
  if (status != frame_status::ok) return status;

  text->assign(declared, '\0');
  lzo_uint produced = declared;
  int result = lzo1x_decompress_safe(frame + frame_header_size, length - frame_header_size,
                                     reinterpret_cast<unsigned char*>(text->data()), &produced,
                                     nullptr);
  const std::string expected = " (declared " + std::to_string(declared) + " bytes)";
  switch (result) {
    case LZO_E_OK:
      if (produced == declared) return frame_status::ok;
      *reason = "stream ends after " + std::to_string(produced) + " bytes" + expected;
      break;
    case LZO_E_OUTPUT_OVERRUN:
      *reason = "stream expands past the declared size" + expected;
      break;
    case LZO_E_INPUT_OVERRUN:
      *reason = "stream is cut off before its end marker";
      break;
    case LZO_E_INPUT_NOT_CONSUMED:
      *reason = "bytes follow the end of the stream";
      break;
    default:
      *reason = "corrupt stream (LZO error " + std::to_string(result) + ")";
      break;
  }
  text->clear();
  return frame_status::malformed;
}
