#include "platform/path.h"
#include "platform/win32/system.h"

namespace platform {

const wchar path_separator = u'\\';

const ops_table& system_ops() {
  static const ops_table table = {
      .create_file = win32::create_file,
      .write_file = win32::write_file,
      .read_file = win32::read_file,
      .flush_file = win32::flush_file,
      .file_size = win32::file_size,
      .close_file = win32::close_file,
      .delete_file = win32::delete_file,
      .delete_open_file = win32::delete_open_file,
      .move_file = win32::move_file,
      .move_file_replacing = win32::move_file_replacing,
      .file_write_time = win32::file_write_time,
      .seek_file = win32::seek_file,
      .create_directory = win32::create_directory,
      .find_first_file = win32::find_first_file,
      .find_next_file = win32::find_next_file,
      .find_close = win32::find_close,
      .module_path = win32::module_path,
      .command_line = win32::command_line,
      .current_directory = win32::current_directory,
      .set_current_directory = win32::set_current_directory,
      .get_system_time = win32::get_system_time,
      .sleep_milliseconds = win32::sleep_milliseconds,
      .app_data_folder = win32::app_data_folder,
      .message_box = win32::message_box,
      .find_resource = win32::find_resource,
      .file_version_info_size = win32::file_version_info_size,
      .file_version_info = win32::file_version_info,
      .version_query_value = win32::version_query_value,
      .get_os_version = win32::get_os_version,
      .find_native_system_info = win32::find_native_system_info,
      .get_system_info = win32::get_system_info,
      .machine_name = win32::machine_name,
      .process_id = win32::process_id,
      .create_capture_file = win32::create_capture_file,
      .redirect_standard_error = win32::redirect_standard_error,
      .standard_error_is_terminal = win32::standard_error_is_terminal,
      .start_stderr_echo = win32::start_stderr_echo,
      .finish_stderr_echo = win32::finish_stderr_echo,
      .write_original_stderr = win32::write_original_stderr,
      .start_detached = win32::start_detached,
      .make_sealed_block = win32::make_sealed_block,
      .read_sealed_block = win32::read_sealed_block,
  };
  return table;
}

}  // namespace platform
