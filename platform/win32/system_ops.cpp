/*
 * Builds the one table of Win32 operations by passing a single table through each group's add
 * function in turn.
 */
#include "platform/path.h"
#include "platform/win32/system.h"

namespace platform {

const wchar path_separator = u'\\';

const ops_table& system_ops() {
  // Built on the first call, while concurrent first callers wait, and const afterwards.
  static const ops_table table = [] {
    ops_table made{};
    win32::add_file_ops(&made);
    win32::add_directory_ops(&made);
    win32::add_mapped_file_ops(&made);
    win32::add_process_ops(&made);
    win32::add_message_box_ops(&made);
    win32::add_resource_ops(&made);
    win32::add_system_info_ops(&made);
    win32::add_stderr_capture_ops(&made);
    win32::add_stderr_echo_ops(&made);
    win32::add_detached_ops(&made);
    return made;
  }();
  return table;
}

}  // namespace platform
