// The process: its executable, arguments, working directory and clock.
#pragma once
#include <cstddef>
#include <cstdint>
#include "platform/error_codes.h"
#include "platform/wide.h"

namespace platform {

// Called first by the runtime start-up with main's arguments; keeps them and
// the process's original standard error for later use, and opens a standard
// stream that the process was started without on the null device, so that
// no file opened later takes its place.
void keep_process_arguments(int argc, char** argv);

// The executable's full path into `path` of `capacity` units. A path that does
// not fit is a failure (122), never a cut path.
error_code module_path(wchar* path, size_t capacity);

// The split command line, converted as paths are. The array lives as long as
// the process.
bool command_line(int* argc, wchar*** argv);

// The working directory into `path` of `capacity` units; a directory that
// does not fit is a failure (122), never a cut path.
error_code current_directory(wchar* path, size_t capacity);

error_code set_current_directory(const wchar* path);

uint32_t process_id();

struct system_time {
  uint16_t year, month, day_of_week, day, hour, minute, second, milliseconds;
};
// The current time in UTC.
void get_system_time(system_time* now);

// Lets the calling thread sleep for about `milliseconds`.
void sleep_milliseconds(uint32_t milliseconds);

// The user's application-data folder into `path` (MAX_PATH_UNITS units),
// created if missing. Negative on failure, as the Windows call reports it.
int32_t app_data_folder(wchar* path);

}  // namespace platform
