// The start-up sequence: the launcher's entry point, which fills the
// process-wide values (process/process_values.h) for the rest of the process.
#pragma once

// Runs the whole start-up and the boot script; returns the exit code.
int WinMain();

// Fills exe_folder from exe_path; non-zero when the folder does not fit.
int exe_directory();
