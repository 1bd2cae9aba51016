// The log sweep at exit: the log directory is the queue of pending uploads.
#pragma once
#include "platform/error_codes.h"

// Uploads and deletes the *.log files of the log directory as the retention
// flags say. 0 when the search ran to its end; 8, 161, or the search's code.
platform::error_code sweep_logs();

// Reads, frames and posts one log file: 0 when the server took it.
platform::error_code upload_log_file(const char16_t* path, const char16_t* host,
                                     const char16_t* url);
