// A log as the store takes it: the upload frame checked and expanded once,
// the facts read from the text, and the text kept compressed in blocks
// (text_compression.h). A log over the largest size kept whole is kept as
// its head and its tail with one line between that says what was left out.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collector/crash/crash_signature.h"
#include "collector/intake/frame_decoder.h"
#include "collector/intake/run_header.h"
#include "collector/intake/run_name.h"
#include "protocol/log_protocol.h"

// The bounds of a log that an upload may bring, as the command line sets
// them.
struct log_limits {
  uint32_t max_log_size = 64u << 20;  // the largest log kept whole; over it head and tail
  uint32_t hard_log_limit = protocol::send_bound;  // the largest log that a frame may declare
};

struct received_log {
  std::vector<std::string> blocks;  // the kept text, compressed, a block at a time
  uint64_t size = 0;      // bytes of the log as sent
  uint64_t kept = 0;      // bytes of the kept text: `size`, or head, line and tail
  uint64_t left_out = 0;  // bytes of the log that are not kept
  std::string hash;       // SHA-256 of the log as sent: the text's identity
  run_header header;
  crash_report crash;
  std::string excerpt;  // what full-text search sees: head, traceback and tail, bounded
  std::optional<run_name> name;  // absent when the launcher sent none
};

// The bound of each part of a log's search excerpt.
inline constexpr size_t excerpt_part = 4096;

// How much of a log over `max_log_size` is kept from its start; the rest
// of the bound, less the line that marks the cut, is kept from its end,
// where a crash is written.
uint64_t kept_head_size(uint64_t max_log_size);

// Checks and expands a whole upload frame (taken over, and given up as soon
// as it is expanded) and reads the log's facts. liblzo2 expands only
// into a buffer of the whole declared size, so the caller expands frames
// declaring more than `limits.max_log_size` one at a time (the HTTP layer's
// lane for them). Throws std::bad_alloc when memory runs out.
frame_status receive_frame(std::string frame, log_limits limits, received_log* log,
                           std::string* reason);

// The facts and the kept form of a whole text (also used to bring logs of
// an older store over), cut when it is over `max_log_size`; false when the
// text cannot be hashed or compressed.
bool read_text(std::string text, uint64_t max_log_size, received_log* log);
