// The errors that a run goes on after: an exception that ends a thread, an
// unraisable one (a __del__, a callback), one that ends a multiprocessing
// worker. Each is reported into the run log, between its marker lines, as
// it happens; the application's previous hooks still run first (standard
// error still shows each), and the run ends as the application decides.
#pragma once
#include <cstdint>

#include "platform/file.h"

// Once the interpreter runs, before the boot script: wraps
// sys.unraisablehook now, and threading.excepthook and multiprocessing's
// process start when the application first imports their modules (nothing
// is imported for them now). False when the wrappers could not be made.
bool install_error_hooks();

// In a worker that is a process of its own: its error reports go into the
// log `file` of the process `owner` that started it, tagged as a child's.
void report_errors_into(platform::file_handle file, uint32_t owner);
