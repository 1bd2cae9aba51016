#include "platform/posix/resources.h"
#include "platform/path.h"
#include "platform/posix/system.h"

namespace platform {

const wchar path_separator = u'/';

const ops_table& system_ops() {
  static const ops_table table = {
      posix::create_file,      posix::write_file,
      posix::read_file,        posix::flush_file,
      posix::file_size,        posix::close_file,
      posix::delete_file,      posix::delete_open_file,
      posix::move_file,        posix::seek_file,
      posix::create_directory,
      posix::find_first_file,  posix::find_next_file,
      posix::find_close,       posix::module_path,
      posix::command_line,     posix::set_current_directory,
      posix::get_system_time,  posix::app_data_folder,
      posix::message_box,      posix::find_resource,
      posix::file_version_info_size, posix::file_version_info,
      posix::version_query_value,    posix::get_os_version,
      posix::find_native_system_info, posix::get_system_info,
      posix::machine_name,
      posix::process_id,             posix::create_capture_file,
      posix::redirect_standard_error, posix::standard_error_is_terminal,
      posix::start_stderr_echo,       posix::finish_stderr_echo,
      posix::write_original_stderr,   posix::http_post,
  };
  return table;
}

}  // namespace platform
