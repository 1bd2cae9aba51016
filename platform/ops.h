// The seam between the core and the system. Every operation that touches
// the system goes through this table; the process starts with the system's
// own entries, and a test may replace any of them (a write that fails, a
// message box that is recorded instead of shown) and put them back.
#pragma once
#include "platform/detached.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/mapped_file.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "platform/stderr_capture.h"
#include "platform/stderr_echo.h"
#include "platform/system_info.h"
#include "platform/version_info.h"

namespace platform {

struct ops_table {
  decltype(&::platform::create_file) create_file;
  decltype(&::platform::write_file) write_file;
  decltype(&::platform::read_file) read_file;
  decltype(&::platform::flush_file) flush_file;
  decltype(&::platform::file_size) file_size;
  decltype(&::platform::close_file) close_file;
  decltype(&::platform::delete_file) delete_file;
  decltype(&::platform::delete_open_file) delete_open_file;
  decltype(&::platform::move_file) move_file;
  decltype(&::platform::move_file_replacing) move_file_replacing;
  decltype(&::platform::file_write_time) file_write_time;
  decltype(&::platform::seek_file) seek_file;
  decltype(&::platform::map_file) map_file;
  decltype(&::platform::unmap_file) unmap_file;
  decltype(&::platform::create_directory) create_directory;
  decltype(&::platform::open_folder) open_folder;
  decltype(&::platform::close_folder) close_folder;
  decltype(&::platform::find_first_file) find_first_file;
  decltype(&::platform::find_next_file) find_next_file;
  decltype(&::platform::find_close) find_close;
  decltype(&::platform::module_path) module_path;
  decltype(&::platform::command_line) command_line;
  decltype(&::platform::current_directory) current_directory;
  decltype(&::platform::set_current_directory) set_current_directory;
  decltype(&::platform::get_system_time) get_system_time;
  decltype(&::platform::sleep_milliseconds) sleep_milliseconds;
  decltype(&::platform::app_data_folder) app_data_folder;
  decltype(&::platform::message_box) message_box;
  decltype(&::platform::find_resource) find_resource;
  decltype(&::platform::file_version_info_size) file_version_info_size;
  decltype(&::platform::file_version_info) file_version_info;
  decltype(&::platform::version_query_value) version_query_value;
  decltype(&::platform::get_os_version) get_os_version;
  decltype(&::platform::find_native_system_info) find_native_system_info;
  decltype(&::platform::get_system_info) get_system_info;
  decltype(&::platform::machine_name) machine_name;
  decltype(&::platform::get_machine_context) get_machine_context;
  decltype(&::platform::process_id) process_id;
  decltype(&::platform::create_capture_file) create_capture_file;
  decltype(&::platform::redirect_standard_error) redirect_standard_error;
  decltype(&::platform::start_stderr_echo) start_stderr_echo;
  decltype(&::platform::finish_stderr_echo) finish_stderr_echo;
  decltype(&::platform::write_original_stderr) write_original_stderr;
  decltype(&::platform::start_detached) start_detached;
  decltype(&::platform::make_sealed_block) make_sealed_block;
  decltype(&::platform::read_sealed_block) read_sealed_block;
};

// The system's own implementation.
const ops_table& system_ops();

// The table in use; tests assign to its entries, and restore system_ops().
ops_table& ops();

}  // namespace platform
