// How a run ended, as the end of its log tells it.
#pragma once
#include <cstdint>

#include "platform/file.h"

// How much of a log's end is read to tell how its run ended: enough for the
// exit's own lines, which come last, and a short error report.
inline constexpr uint32_t ending_window = 1u << 20;

// Whether the run of the log open in `file` ended cleanly: its last line is
// the launcher's closing line, and its exit wrote no error report (no
// standard-error line after the exit's first line). Only the last
// ending_window bytes are read; a log whose exit does not begin within them
// (a long report) counts as one that did not end cleanly, as does one that
// cannot be read.
bool ended_cleanly(platform::file_handle file);
