// What the start-up learns of the process once: the executable, its folder,
// the command line and the working directory it was started in. The start-up
// fills one instance, which lives until the process ends, and hands it
// read-only to whoever needs it.
#pragma once
#include <cstdint>

#include "platform/wide.h"

// The archive of the product's modules, beside the executable: put on the
// interpreter's search path at start-up and named to the application.
inline constexpr char16_t archive_name[] = u"lib.dll";

struct process_values {
  // The executable's path exactly as the system reports it.
  char16_t exe_path[platform::EXE_PATH_UNITS] = {};
  // exe_path without a leading \\?\ and without its last separator and name.
  char16_t exe_folder[platform::MAX_PATH_UNITS] = {};
  // The split command line; the array is never released.
  int32_t argc = 0;
  char16_t** argv = nullptr;
  // The working directory that the process was started in, kept before the
  // start-up makes exe_folder the working directory; empty when the system
  // could not tell it.
  char16_t start_directory[platform::WORKING_DIRECTORY_UNITS] = {};
};

// Fills exe_folder from exe_path; false when the folder does not fit.
bool find_exe_folder(process_values* values);
