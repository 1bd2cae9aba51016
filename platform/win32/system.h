// The Win32 implementation of the platform operations, gathered into the
// seam table by system_ops.cpp. The system's own codes are already the
// seam's: every failure is GetLastError() as the call left it.
#pragma once
// The seam's headers come first: windows.h defines the same names (the
// error codes, the access and share flags) as macros of the same values.
#include "platform/ops.h"
#include "platform/utf.h"

#include <windows.h>

#include <string>

namespace platform::win32 {

// The core's UTF-16 as the system's wide strings (the same units).
inline const wchar_t* wide(const wchar* text) { return reinterpret_cast<const wchar_t*>(text); }
inline wchar_t* wide(wchar* text) { return reinterpret_cast<wchar_t*>(text); }

inline HANDLE handle_of(file_handle file) { return reinterpret_cast<HANDLE>(file); }
inline file_handle file_of(HANDLE handle) { return reinterpret_cast<file_handle>(handle); }

// The last error, or `otherwise` when a call failed without setting one.
inline error_code last_error(error_code otherwise = ERROR_INVALID_FUNCTION) {
  DWORD error = GetLastError();
  return error != 0 ? error : otherwise;
}

inline HANDLE handle_of_folder(folder_handle folder) { return reinterpret_cast<HANDLE>(folder); }

// The full path of the file or folder that `handle` holds as the system
// resolved it (no link left on the way), in its DOS form, without the
// prefix \\?\ of long paths; empty when it cannot be told.
std::wstring held_path(HANDLE handle);

// The path by which the name `name` in `folder` is reached (see
// directory.cpp): the open folder's own path and the name, or, with
// ANY_FOLDER, the name as it is. 6 for a folder that is not open, or the
// system's code when its path cannot be told.
error_code path_in(folder_handle folder, const wchar* name, std::wstring* out);

// Each file of the Win32 platform puts its operations into the table.
void add_file_ops(ops_table* table);
void add_directory_ops(ops_table* table);
void add_mapped_file_ops(ops_table* table);
void add_process_ops(ops_table* table);
void add_message_box_ops(ops_table* table);
void add_resource_ops(ops_table* table);
void add_system_info_ops(ops_table* table);
void add_stderr_capture_ops(ops_table* table);
void add_stderr_echo_ops(ops_table* table);
void add_detached_ops(ops_table* table);

// A time of the system's as the platform gives times.
void system_time_from(const SYSTEMTIME& utc, system_time* out);

// The process's standard error as it was at start, before any redirect;
// null when it had none.
HANDLE original_stderr();

// Waits until everything written to standard error so far is in the
// capture file, when `file` is the capture that standard error goes to.
void settle_capture(file_handle file);

}  // namespace platform::win32
