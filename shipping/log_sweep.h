// The log sweep at exit: the log directory is the queue of pending uploads.
#pragma once
#include <cstdint>
#include "platform/error_codes.h"

// The most of one log that an upload carries (256 MiB): a larger log is sent
// as its head and its tail within this bound, with a line between that says
// how much was left out.
inline constexpr uint32_t LOG_SEND_BOUND = 256u << 20;

// Uploads and deletes the *.log files of the log directory as the retention
// flags say. 0 when the search ran to its end; 161, or the search's code.
platform::error_code sweep_logs();
