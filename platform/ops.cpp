// The public platform operations forward through the seam table.
#include "platform/ops.h"

namespace platform {

// The table is filled from system_ops() on the first call, so code that runs during static
// initialisation can use it already, and the language makes that first call safe between threads.
// The reference is to the one table itself, not a copy: an entry replaced through it takes effect
// for every later call below. Nothing here locks the table, so replace entries only while no other
// thread is calling.
ops_table& ops() {
  static ops_table table = system_ops();
  return table;
}

error_code create_file(folder_handle folder, const wchar* path, uint32_t access, uint32_t share,
                       uint32_t disposition, file_handle* out) {
  return ops().create_file(folder, path, access, share, disposition, out);
}
// No loop here: the entry's code and count come back as they are, and a count below `size` is the
// caller's to deal with.
error_code write_file(file_handle file, const void* data, uint32_t size, uint32_t* written) {
  return ops().write_file(file, data, size, written);
}
error_code read_file(file_handle file, void* data, uint32_t size, uint32_t* read) {
  return ops().read_file(file, data, size, read);
}
error_code flush_file(file_handle file) { return ops().flush_file(file); }
error_code file_size(file_handle file, uint64_t* size) { return ops().file_size(file, size); }
// unique_file closes through here, so a handle goes back to whichever table is in place at that
// moment; replacing entries while handles are open would give them to a different implementation.
error_code close_file(file_handle file) { return ops().close_file(file); }
error_code map_file(const wchar* path, file_view* out) { return ops().map_file(path, out); }
// mapped_file calls this from its destructor and before each map, even when it holds nothing, so
// the entry must accept the empty view (null data, size 0).
void unmap_file(file_view view) { ops().unmap_file(view); }
error_code delete_file(folder_handle folder, const wchar* path) {
  return ops().delete_file(folder, path);
}
error_code delete_open_file(file_handle file, folder_handle folder, const wchar* path) {
  return ops().delete_open_file(file, folder, path);
}
// One folder serves both names, so a move between two open folders cannot be expressed except by
// paths with ANY_FOLDER.
error_code move_file(folder_handle folder, const wchar* from, const wchar* to) {
  return ops().move_file(folder, from, to);
}
error_code move_file_replacing(folder_handle folder, const wchar* from, const wchar* to) {
  return ops().move_file_replacing(folder, from, to);
}
error_code file_write_time(file_handle file, system_time* time) {
  return ops().file_write_time(file, time);
}
error_code seek_file(file_handle file, uint64_t offset) { return ops().seek_file(file, offset); }
error_code create_directory(const wchar* path) { return ops().create_directory(path); }
error_code open_folder(const wchar* path, folder_handle* out) {
  return ops().open_folder(path, out);
}
// unique_folder takes this function as a template argument, which must be fixed at compile time;
// the table is still consulted at each close. find_close serves unique_search likewise.
void close_folder(folder_handle folder) { ops().close_folder(folder); }
error_code find_first_file(folder_handle folder, const wchar* pattern, find_handle* out,
                           find_entry* entry) {
  return ops().find_first_file(folder, pattern, out, entry);
}
error_code find_next_file(find_handle search, find_entry* entry) {
  return ops().find_next_file(search, entry);
}
void find_close(find_handle search) { ops().find_close(search); }
error_code module_path(wchar* path, size_t capacity) { return ops().module_path(path, capacity); }
bool command_line(int* argc, wchar*** argv) { return ops().command_line(argc, argv); }
error_code current_directory(wchar* path, size_t capacity) {
  return ops().current_directory(path, capacity);
}
error_code set_current_directory(const wchar* path) { return ops().set_current_directory(path); }
void get_system_time(system_time* now) { ops().get_system_time(now); }
void sleep_milliseconds(uint32_t milliseconds) { ops().sleep_milliseconds(milliseconds); }
// The result is a signed int32_t, not an error_code, and is passed on unconverted. No capacity
// goes with `path`, so the caller's buffer must hold whatever the entry writes.
int32_t app_data_folder(wchar* path) { return ops().app_data_folder(path); }
void message_box(const wchar* text) { ops().message_box(text); }
error_code find_resource(resource_id type, resource_id name, const void** data, uint32_t* size) {
  return ops().find_resource(type, name, data, size);
}
uint32_t file_version_info_size(const wchar* path) { return ops().file_version_info_size(path); }
bool file_version_info(const wchar* path, uint32_t size, void* block) {
  return ops().file_version_info(path, size, block);
}
bool version_query_value(const void* block, const wchar* sub_block, const void** value,
                         uint32_t* length) {
  return ops().version_query_value(block, sub_block, value, length);
}

bool get_os_version(os_version* version) { return ops().get_os_version(version); }
// The caller gets a function to call for itself, so that later call does not pass through the
// table.
native_system_info_fn find_native_system_info() { return ops().find_native_system_info(); }
void get_system_info(system_info* info) { ops().get_system_info(info); }
bool machine_name(char* name, size_t capacity) { return ops().machine_name(name, capacity); }
void get_machine_context(machine_context* context) { ops().get_machine_context(context); }
uint32_t process_id() { return ops().process_id(); }
// The handle made here is what redirect_standard_error and start_stderr_echo take, so this call
// comes first.
error_code create_capture_file(const wchar* name, file_handle* capture) {
  return ops().create_capture_file(name, capture);
}
error_code redirect_standard_error(file_handle capture) {
  return ops().redirect_standard_error(capture);
}
bool start_stderr_echo(file_handle capture, uint64_t keep_head, uint64_t keep_tail) {
  return ops().start_stderr_echo(capture, keep_head, keep_tail);
}
void finish_stderr_echo() { ops().finish_stderr_echo(); }
bool write_original_stderr(const void* data, uint32_t size) {
  return ops().write_original_stderr(data, size);
}
error_code start_detached(const detached_start& start) { return ops().start_detached(start); }
// The starting process puts this handle in `detached_start::handles` with a number, and the
// started one passes that number to read_sealed_block.
error_code make_sealed_block(const void* data, uint32_t size, file_handle* out) {
  return ops().make_sealed_block(data, size, out);
}
// For example, a sealed block of 200 bytes read with a capacity of 128 gives 122.
error_code read_sealed_block(file_handle handle, void* data, uint32_t capacity, uint32_t* size) {
  return ops().read_sealed_block(handle, data, capacity, size);
}

}  // namespace platform
