// Directories and their search on FindFirstFileW/FindNextFileW, which give
// the seam's codes themselves: 2 for no match, 3 for a missing folder, 18
// at the end.
#include "platform/win32/system.h"

namespace platform::win32 {
namespace {

bool is_dot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

void fill(const WIN32_FIND_DATAW& data, find_entry* entry) {
  wide_copy(entry->name, MAX_PATH_UNITS, reinterpret_cast<const wchar*>(data.cFileName));
  entry->is_directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The first entry from `data` on that is not "." or ".."; 18 at the end.
error_code skip_dots(HANDLE search, WIN32_FIND_DATAW* data, find_entry* entry) {
  while (is_dot(data->cFileName)) {
    if (!FindNextFileW(search, data)) return last_error(ERROR_NO_MORE_FILES);
  }
  fill(*data, entry);
  return ERROR_SUCCESS;
}

}  // namespace

error_code create_directory(const wchar* path) {
  return CreateDirectoryW(wide(path), nullptr) ? ERROR_SUCCESS : last_error();
}

error_code find_first_file(const wchar* pattern, find_handle* out, find_entry* entry) {
  *out = INVALID_FIND;
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(wide(pattern), &data);
  if (search == INVALID_HANDLE_VALUE) return last_error(ERROR_FILE_NOT_FOUND);
  error_code error = skip_dots(search, &data, entry);
  if (error != ERROR_SUCCESS) {
    FindClose(search);
    return error == ERROR_NO_MORE_FILES ? ERROR_FILE_NOT_FOUND : error;
  }
  *out = reinterpret_cast<find_handle>(search);
  return ERROR_SUCCESS;
}

error_code find_next_file(find_handle search, find_entry* entry) {
  WIN32_FIND_DATAW data;
  HANDLE handle = reinterpret_cast<HANDLE>(search);
  if (!FindNextFileW(handle, &data)) return last_error(ERROR_NO_MORE_FILES);
  return skip_dots(handle, &data, entry);
}

void find_close(find_handle search) { FindClose(reinterpret_cast<HANDLE>(search)); }

void add_directory_ops(ops_table* table) {
  table->create_directory = create_directory;
  table->find_first_file = find_first_file;
  table->find_next_file = find_next_file;
  table->find_close = find_close;
}

}  // namespace platform::win32
