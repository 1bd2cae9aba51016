// Capture of the process's standard error in an anonymous file: unlike a
// pipe that nothing reads until exit, it never blocks a writer and keeps
// every byte in the order written.
#pragma once
#include "platform/error_codes.h"
#include "platform/file.h"
#include "platform/wide.h"

namespace platform {

// Creates the capture file, unnamed, in the open `folder`, so that what standard error
// receives costs that folder's disk and not the machine's memory; where the
// folder cannot hold one, in memory, named `name` for diagnostics. `capture`
// reads it from its start.
error_code create_capture_file(folder_handle folder, const wchar* name, file_handle* capture);

// From now on the process's standard error (descriptor 2, and so the C
// runtime's stderr) writes at the end of the capture file.
error_code redirect_standard_error(file_handle capture);

}  // namespace platform
