// The upload frame: the body of every log upload. A marker byte 0xF0, the
// input's length as a big-endian 32-bit number, then the input compressed
// with LZO1X-1.
#pragma once
#include <cstdint>

#include "platform/error_codes.h"
#include "protocol/log_protocol.h"

// The room that the frame of n bytes needs: the compressor's worst case plus
// the header.
inline constexpr uint64_t frame_capacity(uint32_t n) { return protocol::frame_bound(n); }

// Frames the n bytes at `source` into `destination`, which holds `*capacity`
// bytes and must hold at least frame_capacity(n). On success `*capacity`
// becomes the frame's length; on any failure it keeps its value. Results: 0;
// 122 when the capacity is too small (nothing written); 1 when the library
// does not initialise; 8 when the work memory is not obtained or a buffer or
// the capacity is missing; 13 when the compressor fails.
platform::error_code frame_for_upload(const void* source, uint32_t n, void* destination,
                                      uint32_t* capacity);
