// The upload frame as the launcher sends it (its shape and bounds are the
// protocol's): the marker, the log's length as a big-endian 32-bit number,
// then the log compressed as one LZO1X stream. Every byte of it comes from
// the network.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/log_protocol.h"

enum class frame_status { ok, malformed, too_large };

// Checks a frame's header (its first protocol::frame_header_size bytes) against the whole frame's
// length before anything is allocated for it: the marker, the declared size
// against `max_log_size`, and that the stream is no longer than any LZO1X-1
// stream for that size can be. `reason` says what is wrong.
frame_status check_frame_header(const uint8_t* header, uint64_t frame_length,
                                uint32_t max_log_size, uint32_t* declared, std::string* reason);

// Checks and decompresses a whole frame into `text`, which gets exactly the
// declared size: a stream that ends short of it, runs past it, is cut off,
// or has bytes after its end is refused. lzo_init must have succeeded.
frame_status decode_frame(const uint8_t* frame, size_t length, uint32_t max_log_size,
                          std::string* text, std::string* reason);
