// Capture of the process's standard error in an anonymous file in memory:
// unlike a pipe whose reader ends at exit, it never blocks a writer nor
// fails one that outlives the product; unlike a file on a disk, it never
// fails a writer when that disk is full. Its copy (stderr_echo.h) releases
// what it has passed but the kept head and tail, so that it stays small.
#pragma once
#include "platform/error_codes.h"
#include "platform/file.h"
#include "platform/wide.h"

namespace platform {

// Creates the capture file, named `name` for diagnostics. `capture` reads it
// from its start.
error_code create_capture_file(const wchar* name, file_handle* capture);

// From now on the process's standard error (descriptor 2, and so the C
// runtime's stderr) writes at the end of the capture file.
error_code redirect_standard_error(file_handle capture);

}  // namespace platform
