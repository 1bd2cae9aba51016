// The process-wide values that the start-up fills once and every later
// subsystem may read until the process ends, the exit handler included:
// plain buffers and pointers, so that nothing here is ever destroyed.
#pragma once
#include <cstdint>

#include "platform/wide.h"

// The executable's path exactly as the system reports it.
extern char16_t exe_path[platform::EXE_PATH_UNITS];
// exe_path without a leading \\?\ and without its last separator and name.
extern char16_t exe_folder[platform::MAX_PATH_UNITS];
// The split command line, published just before the stub module is made;
// the array is never released.
extern int32_t cmd_argc;
extern char16_t** cmd_argv;
// The archive of the product's modules, beside the executable: put on the
// interpreter's search path at start-up and named to the application.
inline constexpr char16_t archive_name[] = u"lib.dll";
// The working directory that the process was started in, kept before the
// start-up makes exe_folder the working directory; empty when the system
// could not tell it.
extern char16_t start_directory[platform::WORKING_DIRECTORY_UNITS];
