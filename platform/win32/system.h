// The Win32 implementation of the platform operations, gathered into the
// seam table by system_ops.cpp. The system's own codes are already the
// seam's: every failure is GetLastError() as the call left it.
#pragma once
// The seam's headers come first: windows.h defines the same names (the
// error codes, the access and share flags) as macros of the same values.
#include "platform/ops.h"
#include "platform/utf.h"

#include <windows.h>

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

error_code create_file(const wchar* path, uint32_t access, uint32_t share, uint32_t disposition,
                       file_handle* out);
error_code write_file(file_handle file, const void* data, uint32_t size, uint32_t* written);
error_code read_file(file_handle file, void* data, uint32_t size, uint32_t* read);
error_code flush_file(file_handle file);
error_code file_size(file_handle file, uint64_t* size);
error_code close_file(file_handle file);
error_code delete_file(const wchar* path);
error_code delete_open_file(file_handle file, const wchar* path);
error_code move_file(const wchar* from, const wchar* to);
error_code move_file_replacing(const wchar* from, const wchar* to);
error_code file_write_time(file_handle file, system_time* time);
error_code seek_file(file_handle file, uint64_t offset);
error_code create_directory(const wchar* path);
error_code find_first_file(const wchar* pattern, find_handle* out, find_entry* entry);
error_code find_next_file(find_handle search, find_entry* entry);
void find_close(find_handle search);
error_code module_path(wchar* path, size_t capacity);
bool command_line(int* argc, wchar*** argv);
error_code current_directory(wchar* path, size_t capacity);
error_code set_current_directory(const wchar* path);
void get_system_time(system_time* now);
void sleep_milliseconds(uint32_t milliseconds);
int32_t app_data_folder(wchar* path);
void message_box(const wchar* text);
error_code find_resource(resource_id type, resource_id name, const void** data, uint32_t* size);
uint32_t file_version_info_size(const wchar* path);
bool file_version_info(const wchar* path, uint32_t size, void* block);
bool version_query_value(const void* block, const wchar* sub_block, const void** value,
                         uint32_t* length);
bool get_os_version(os_version* version);
native_system_info_fn find_native_system_info();
void get_system_info(system_info* info);
bool machine_name(char* name, size_t capacity);
uint32_t process_id();
error_code create_capture_file(const wchar* folder, const wchar* name, file_handle* capture);
error_code redirect_standard_error(file_handle capture);
bool standard_error_is_terminal();
bool start_stderr_echo(file_handle capture);
void finish_stderr_echo();
bool write_original_stderr(const void* data, uint32_t size);
error_code start_detached(const detached_start& start);
error_code make_sealed_block(const void* data, uint32_t size, file_handle* out);
error_code read_sealed_block(file_handle handle, void* data, uint32_t capacity, uint32_t* size);

void system_time_from(const FILETIME& time, system_time* out);

// The process's standard error as it was at start, before any redirect;
// null when it had none.
HANDLE original_stderr();

// Waits until everything written to standard error so far is in the
// capture file, when `file` is the capture that standard error goes to.
void settle_capture(file_handle file);

}  // namespace platform::win32
