/*
 * Binds the platform's operations to their POSIX implementations in a single table of functions,
 * which system_ops() hands out by reference. Files, folders, resources, version blocks, system
 * facts, the capture of standard error and detached processes are all reached through it, so a
 * caller holding the table needs no name from the posix namespace. The path separator stands
 * beside it as a plain constant.
 */
#include "platform/posix/resources.h"
#include "platform/path.h"
#include "platform/posix/system.h"

namespace platform {

// A const at namespace scope is private to its file unless an earlier declaration makes it extern,
// so other files can link to this one only through such a declaration in an included header.
const wchar path_separator = u'/';

const ops_table& system_ops() {
  // Built once, on the first call, and the same object is returned from then on. The designators
  // must keep the order in which ops_table declares its members.
  static const ops_table table = {
      .create_file = posix::create_file,
      .write_file = posix::write_file,
      .read_file = posix::read_file,
      .flush_file = posix::flush_file,
      .file_size = posix::file_size,
      .close_file = posix::close_file,
      .delete_file = posix::delete_file,
      .delete_open_file = posix::delete_open_file,
      .move_file = posix::move_file,
      .move_file_replacing = posix::move_file_replacing,
      .file_write_time = posix::file_write_time,
      .seek_file = posix::seek_file,
      .map_file = posix::map_file,
      .unmap_file = posix::unmap_file,
      .create_directory = posix::create_directory,
      .open_folder = posix::open_folder,
      .close_folder = posix::close_folder,
      .find_first_file = posix::find_first_file,
      .find_next_file = posix::find_next_file,
      .find_close = posix::find_close,
      .module_path = posix::module_path,
      .command_line = posix::command_line,
      .current_directory = posix::current_directory,
      .set_current_directory = posix::set_current_directory,
      .get_system_time = posix::get_system_time,
      .sleep_milliseconds = posix::sleep_milliseconds,
      .app_data_folder = posix::app_data_folder,
      .message_box = posix::message_box,
      .find_resource = posix::find_resource,
      .file_version_info_size = posix::file_version_info_size,
      .file_version_info = posix::file_version_info,
      .version_query_value = posix::version_query_value,
      .get_os_version = posix::get_os_version,
      .find_native_system_info = posix::find_native_system_info,
      .get_system_info = posix::get_system_info,
      .machine_name = posix::machine_name,
      .get_machine_context = posix::get_machine_context,
      .process_id = posix::process_id,
      .create_capture_file = posix::create_capture_file,
      .redirect_standard_error = posix::redirect_standard_error,
      .start_stderr_echo = posix::start_stderr_echo,
      .finish_stderr_echo = posix::finish_stderr_echo,
      .write_original_stderr = posix::write_original_stderr,
      .start_detached = posix::start_detached,
      .make_sealed_block = posix::make_sealed_block,
      .read_sealed_block = posix::read_sealed_block,
  };
  return table;
}

}  // namespace platform
