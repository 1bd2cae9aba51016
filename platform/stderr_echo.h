// The process's original standard error, as it was before the capture took
// its place (message boxes write there too): a terminal shows the capture as
// it grows, anything else may be given a copy at exit. Neither ever holds up
// a writer of standard error or the exit for long.
#pragma once
#include <cstdint>

#include "platform/file.h"

namespace platform {

// Whether the original standard error is a terminal.
bool standard_error_is_terminal();

// Starts copying everything that the capture receives, from its start, to
// the original standard error as it arrives, on a thread of its own: a
// terminal that is slow or stopped delays only the copy, never a writer.
// False when the copy could not be started.
bool start_stderr_echo(file_handle capture);

// Lets the copy catch up with what the capture holds now, then stops it. A
// terminal that takes nothing for a second, or that still has not taken
// everything after five, is left behind; the capture keeps every byte.
void finish_stderr_echo();

// Writes `size` bytes to the original standard error. A stream that takes
// nothing for a second, or whose writes have waited five seconds in all,
// is given up: false then, and for every later call.
bool write_original_stderr(const void* data, uint32_t size);

}  // namespace platform
