// Directories, open folders and the search on FindFirstFileW/FindNextFileW,
// which give the seam's codes themselves: 2 for no match, 3 for a missing
// folder, 18 at the end.
//
// A name in an open folder is reached by the folder's own path, as the
// system resolved it when it was opened (GetFinalPathNameByHandleW), and
// the name. The other way, NtCreateFile with the folder as its
// RootDirectory, would need the native calls and their status codes for
// every operation (renames and searches included) where the documented
// ones serve: the folder is held open without sharing deletion, so that
// while it is open it can be neither renamed nor deleted nor replaced by
// a link, nor can any folder above it be renamed, and its path keeps
// naming it. The name itself is opened without following a reparse point
// (file.cpp).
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

error_code open_folder(const wchar* path, folder_handle* out) {
  *out = INVALID_FOLDER;
  HANDLE folder = CreateFileW(wide(path), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return last_error();
  BY_HANDLE_FILE_INFORMATION info;
  error_code error = ERROR_SUCCESS;
  if (!GetFileInformationByHandle(folder, &info))
    error = last_error();
  else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    error = ERROR_CANT_RESOLVE_FILENAME;
  else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    error = ERROR_DIRECTORY;
  if (error != ERROR_SUCCESS) {
    CloseHandle(folder);
    return error;
  }
  *out = reinterpret_cast<folder_handle>(folder);
  return ERROR_SUCCESS;
}

void close_folder(folder_handle folder) { CloseHandle(handle_of_folder(folder)); }

error_code path_in(folder_handle folder, const wchar* name, std::wstring* out) {
  if (folder == ANY_FOLDER) {
    *out = wide(name);
    return ERROR_SUCCESS;
  }
  if (folder == INVALID_FOLDER) return ERROR_INVALID_HANDLE;
  *out = held_path(handle_of_folder(folder));
  if (out->empty()) return last_error(ERROR_INVALID_HANDLE);
  *out += L'\\';
  *out += wide(name);
  return ERROR_SUCCESS;
}

error_code find_first_file(folder_handle folder, const wchar* pattern, find_handle* out,
                           find_entry* entry) {
  *out = INVALID_FIND;
  std::wstring path;
  if (error_code error = path_in(folder, pattern, &path); error != ERROR_SUCCESS) return error;
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(path.c_str(), &data);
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
  table->open_folder = open_folder;
  table->close_folder = close_folder;
  table->find_first_file = find_first_file;
  table->find_next_file = find_next_file;
  table->find_close = find_close;
}

}  // namespace platform::win32
