// The process's original standard error, as it was before the capture took
// its place (message boxes write there too), whatever it is (a terminal, a
// pipe, a file, the journal): it is given the capture as the capture grows.
// Neither a slow nor a stopped reader ever holds up a writer of standard
// error or the exit for long: it costs the copy alone.
#pragma once
#include <cstdint>

#include "platform/file.h"

namespace platform {

// Starts copying everything that the capture receives, from its start, to
// the original standard error as it arrives, on a thread of its own: a
// reader that is slow delays only the copy, never a writer, and one that
// takes nothing for a second is given up (the rest of the run is not
// copied to it). Behind the copy the capture keeps only its first
// `keep_head` and its last `keep_tail` bytes; the memory of the rest is
// released. False when the copy could not be started.
bool start_stderr_echo(file_handle capture, uint64_t keep_head, uint64_t keep_tail);

// Lets the copy catch up with what the capture holds now, then stops it. A
// reader that takes nothing for a second, or that still has not taken
// everything after five, is left behind.
void finish_stderr_echo();

// Writes `size` bytes to the original standard error. A stream that takes
// nothing for a second, or whose writes have waited five seconds in all,
// is given up: false then, and for every later call.
bool write_original_stderr(const void* data, uint32_t size);

}  // namespace platform
