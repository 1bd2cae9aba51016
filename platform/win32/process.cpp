// The process: GetModuleFileNameW, CommandLineToArgvW(GetCommandLineW()),
// the working directory, GetSystemTime and the roaming application-data
// folder of SHGetFolderPathW.
#include "platform/win32/system.h"

#include <shellapi.h>
#include <shlobj.h>

namespace platform::win32 {
HANDLE kept_stderr = nullptr;
bool kept = false;

HANDLE original_stderr() { return kept ? kept_stderr : GetStdHandle(STD_ERROR_HANDLE); }

error_code module_path(wchar* path, size_t capacity) {
  if (capacity == 0 || capacity > MAXDWORD) return ERROR_INSUFFICIENT_BUFFER;
  DWORD n = GetModuleFileNameW(nullptr, wide(path), static_cast<DWORD>(capacity));
  if (n == 0) return last_error();
  // A path that fills the buffer was cut short.
  return n < capacity ? ERROR_SUCCESS : ERROR_INSUFFICIENT_BUFFER;
}

// Split once and kept for the life of the process, as the stub module reads
// it until the very end.
bool command_line(int* argc, wchar*** argv) {
  static int count = 0;
  static LPWSTR* split = CommandLineToArgvW(GetCommandLineW(), &count);
  if (split == nullptr) return false;
  *argc = count;
  *argv = reinterpret_cast<wchar**>(split);
  return true;
}

error_code current_directory(wchar* path, size_t capacity) {
  if (capacity > MAXDWORD) capacity = MAXDWORD;
  DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(capacity), wide(path));
  if (n == 0) return last_error();
  return n < capacity ? ERROR_SUCCESS : ERROR_INSUFFICIENT_BUFFER;
}

error_code set_current_directory(const wchar* path) {
  return SetCurrentDirectoryW(wide(path)) ? ERROR_SUCCESS : last_error();
}

uint32_t process_id() { return GetCurrentProcessId(); }

void get_system_time(system_time* now) {
  SYSTEMTIME utc;
  GetSystemTime(&utc);
  system_time_from(utc, now);
}

void sleep_milliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

int32_t app_data_folder(wchar* path) {
  return SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT,
                          wide(path));
}

void add_process_ops(ops_table* table) {
  table->module_path = module_path;
  table->command_line = command_line;
  table->current_directory = current_directory;
  table->set_current_directory = set_current_directory;
  table->get_system_time = get_system_time;
  table->sleep_milliseconds = sleep_milliseconds;
  table->app_data_folder = app_data_folder;
  table->process_id = process_id;
}

}  // namespace platform::win32

// The original standard error is kept as a handle of its own, so that a
// later redirect of the standard handle leaves it where it was.
void platform::keep_process_arguments(int, char**) {
  HANDLE original = GetStdHandle(STD_ERROR_HANDLE);
  HANDLE copy = nullptr;
  if (original != nullptr && original != INVALID_HANDLE_VALUE &&
      DuplicateHandle(GetCurrentProcess(), original, GetCurrentProcess(), &copy, 0, FALSE,
                      DUPLICATE_SAME_ACCESS)) {
    win32::kept_stderr = copy;
  }
  win32::kept = true;
}
