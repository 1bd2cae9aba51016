// Capture of the interpreter's standard error, copied into the run log at
// exit when the hosted application failed.
#pragma once
#include "platform/error_codes.h"
#include "platform/file.h"

// The capture's reading end; INVALID_FILE until the redirect has made it.
extern platform::file_handle stderr_pipe;
// The redirect's result; 0 means standard error goes to the capture.
extern platform::error_code redirect_status;

// Sends the process's and the interpreter's standard error into the
// capture: 0, 122 when the name cannot be made, the creation's code, or 6
// when the stream cannot be redirected (standard error then stays where it
// was). When the original standard error is a terminal, it shows what the
// capture receives as it is written.
platform::error_code redirect_stderr_to_pipe();

// Copies everything captured into the run log, in the order written, and,
// where no terminal showed it as written, to the original standard error:
// 0, or the code of a failed read.
platform::error_code drain_stderr_pipe();

// At the very end of the interpreter: copies, after a drain, what the
// capture received since (what the finalisation wrote, say) in the same
// way, lets the terminal catch up, and closes the capture.
void close_stderr_capture();
