// The start-up sequence: the launcher's entry point and the process-wide
// values that it fills for the rest of the process.
#pragma once
#include <cstdint>

#include "platform/wide.h"

// The executable's path exactly as the system reports it.
extern char16_t exe_path[platform::EXE_PATH_UNITS];
// exe_path without a leading \\?\ and without its last separator and name.
extern char16_t exe_folder[platform::MAX_PATH_UNITS];
// The split command line, published just before the stub module is made.
extern int32_t cmd_argc;
extern char16_t** cmd_argv;

// Runs the whole start-up and the boot script; returns the exit code.
int WinMain();

// Fills exe_folder from exe_path; non-zero when the folder does not fit.
int exe_directory();
