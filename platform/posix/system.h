// The POSIX implementation of the platform operations, gathered into the
// seam table by system_ops.cpp.
#pragma once
#include <fcntl.h>

#include <ctime>

#include "platform/ops.h"

namespace platform::posix {

// errno to the Windows code of the same meaning. `missing_parent` tells an
// ENOENT whose folder is missing (3) from a missing file (2); `exclusive`
// turns EEXIST into 80 (an exclusive create) instead of 183.
error_code error_from_errno(int error, bool missing_parent = false, bool exclusive = false);

error_code create_file(folder_handle folder, const wchar* path, uint32_t access, uint32_t share,
                       uint32_t disposition, file_handle* out);
error_code write_file(file_handle file, const void* data, uint32_t size, uint32_t* written);
error_code read_file(file_handle file, void* data, uint32_t size, uint32_t* read);
error_code flush_file(file_handle file);
error_code file_size(file_handle file, uint64_t* size);
error_code close_file(file_handle file);
error_code delete_file(folder_handle folder, const wchar* path);
error_code delete_open_file(file_handle file, folder_handle folder, const wchar* path);
error_code move_file(folder_handle folder, const wchar* from, const wchar* to);
error_code move_file_replacing(folder_handle folder, const wchar* from, const wchar* to);
error_code file_write_time(file_handle file, system_time* time);
error_code seek_file(file_handle file, uint64_t offset);
error_code map_file(const wchar* path, file_view* out);
void unmap_file(file_view view);
error_code create_directory(const wchar* path);
error_code open_folder(const wchar* path, folder_handle* out);
void close_folder(folder_handle folder);
error_code find_first_file(folder_handle folder, const wchar* pattern, find_handle* out,
                           find_entry* entry);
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
bool get_os_version(os_version* version);
native_system_info_fn find_native_system_info();
void get_system_info(system_info* info);
bool machine_name(char* name, size_t capacity);
void get_machine_context(machine_context* context);
uint32_t process_id();
error_code create_capture_file(const wchar* name, file_handle* capture);
error_code redirect_standard_error(file_handle capture);
bool start_stderr_echo(file_handle capture, uint64_t keep_head, uint64_t keep_tail);
void finish_stderr_echo();
bool write_original_stderr(const void* data, uint32_t size);
error_code start_detached(const detached_start& start);
error_code make_sealed_block(const void* data, uint32_t size, file_handle* out);
error_code read_sealed_block(file_handle handle, void* data, uint32_t capacity, uint32_t* size);

// A time of the system's clock as the platform gives times, in UTC.
void system_time_from(const timespec& time, system_time* out);

// The descriptor by which the calls of the *at family take names in
// `folder`.
inline int folder_descriptor(folder_handle folder) {
  return folder == ANY_FOLDER ? AT_FDCWD : static_cast<int>(folder);
}

// The descriptor of the process's standard error as it was at start,
// before any redirect.
int original_stderr();

}  // namespace platform::posix
