// Files on CreateFileW: the system's share modes are the seam's, with one
// addition. A writer renames the file it has open (a run log is made under
// a name that no sweep takes and then given its own), which Windows allows
// only when the file's handles share deleting: a writer shares it, and a
// delete opens the file sharing nothing first, so that it fails, as the
// seam says, while any handle of the file is open. A handle that shares
// nothing may delete its own file (delete_open_file): it is opened with
// DELETE access.
#include <algorithm>
#include <string>

#include "platform/win32/system.h"

namespace platform::win32 {
namespace {

// The file goes when its last handle closes.
error_code mark_deleted(HANDLE file) {
  FILE_DISPOSITION_INFO disposition = {TRUE};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition)
             ? ERROR_SUCCESS
             : last_error();
}

}  // namespace

error_code create_file(folder_handle folder, const wchar* name, uint32_t access, uint32_t share,
                       uint32_t disposition, file_handle* out) {
  *out = INVALID_FILE;
  const bool appends = (access & FILE_APPEND_DATA) != 0;
  if ((access & (GENERIC_READ | GENERIC_WRITE | FILE_APPEND_DATA)) == 0)
    return ERROR_INVALID_PARAMETER;
  std::wstring path;
  if (error_code error = path_in(folder, name, &path); error != ERROR_SUCCESS) return error;
  // Appending is the system's own: a handle with FILE_APPEND_DATA and
  // without the right to write elsewhere writes each time at the end. Its
  // attributes are read below, and by file_size and file_write_time.
  DWORD rights =
      (appends ? (access & ~GENERIC_WRITE) | FILE_READ_ATTRIBUTES | SYNCHRONIZE : access) |
      (share == 0 ? DELETE : 0);
  if ((access & (GENERIC_WRITE | FILE_APPEND_DATA)) != 0) share |= FILE_SHARE_DELETE;
  // A reparse point (a symbolic link) is opened itself, and refused below.
  HANDLE file = CreateFileW(path.c_str(), rights, share, nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    CloseHandle(file);
    return ERROR_ACCESS_DENIED;
  }
  *out = file_of(file);
  return ERROR_SUCCESS;
}

error_code write_file(file_handle file, const void* data, uint32_t size, uint32_t* written) {
  const char* bytes = static_cast<const char*>(data);
  uint32_t done = 0;
  while (done < size) {
    DWORD n = 0;
    if (!WriteFile(handle_of(file), bytes + done, size - done, &n, nullptr)) {
      if (written) *written = done;
      return last_error();
    }
    done += n;
  }
  if (written) *written = done;
  return ERROR_SUCCESS;
}

error_code read_file(file_handle file, void* data, uint32_t size, uint32_t* read_count) {
  settle_capture(file);
  char* bytes = static_cast<char*>(data);
  uint32_t done = 0;
  while (done < size) {
    DWORD n = 0;
    if (!ReadFile(handle_of(file), bytes + done, size - done, &n, nullptr)) {
      DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) break;
      if (read_count) *read_count = done;
      return error;
    }
    if (n == 0) break;
    done += n;
  }
  if (read_count) *read_count = done;
  return ERROR_SUCCESS;
}

error_code seek_file(file_handle file, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return ERROR_INVALID_PARAMETER;
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(handle_of(file), to, nullptr, FILE_BEGIN) ? ERROR_SUCCESS : last_error();
}

error_code flush_file(file_handle file) {
  return FlushFileBuffers(handle_of(file)) ? ERROR_SUCCESS : last_error();
}

error_code file_size(file_handle file, uint64_t* size) {
  LARGE_INTEGER length;
  if (!GetFileSizeEx(handle_of(file), &length)) return last_error();
  *size = static_cast<uint64_t>(length.QuadPart);
  return ERROR_SUCCESS;
}

error_code close_file(file_handle file) {
  return CloseHandle(handle_of(file)) ? ERROR_SUCCESS : last_error(ERROR_INVALID_HANDLE);
}

error_code delete_file(folder_handle folder, const wchar* name) {
  std::wstring path;
  if (error_code error = path_in(folder, name, &path); error != ERROR_SUCCESS) return error;
  // A symbolic link is deleted itself, never what it points to.
  HANDLE file = CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  error_code error = mark_deleted(file);
  CloseHandle(file);
  return error;
}

std::wstring held_path(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return L"";
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(n + 1);
  }
  // A share's path as \\SERVER\SHARE, others as DRIVE:\.
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
    path.replace(0, 8, L"\\\\");
  else if (path.rfind(L"\\\\?\\", 0) == 0)
    path.erase(0, 4);
  return path;
}

namespace {

std::wstring full_path(const std::wstring& path) {
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return L"";
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  full.resize(n);
  return full;
}

bool same_path(const std::wstring& a, const std::wstring& b) {
  return !a.empty() && CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                            static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Both names in `folder`, for a rename.
error_code paths_in(folder_handle folder, const wchar* from, const wchar* to, std::wstring* source,
                    std::wstring* target) {
  error_code error = path_in(folder, from, source);
  return error != ERROR_SUCCESS ? error : path_in(folder, to, target);
}

}  // namespace

error_code delete_open_file(file_handle file, folder_handle folder, const wchar* name) {
  std::wstring path;
  if (error_code error = path_in(folder, name, &path); error != ERROR_SUCCESS) return error;
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return last_error();
  if (!same_path(held_path(handle_of(file)), full_path(path))) return ERROR_FILE_NOT_FOUND;
  return mark_deleted(handle_of(file));
}

error_code move_file(folder_handle folder, const wchar* from, const wchar* to) {
  std::wstring source, target;
  if (error_code error = paths_in(folder, from, to, &source, &target); error != ERROR_SUCCESS)
    return error;
  return MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) ? ERROR_SUCCESS
                                                                            : last_error();
}

error_code move_file_replacing(folder_handle folder, const wchar* from, const wchar* to) {
  std::wstring source, target;
  if (error_code error = paths_in(folder, from, to, &source, &target); error != ERROR_SUCCESS)
    return error;
  return MoveFileExW(source.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? ERROR_SUCCESS
             : last_error();
}

void system_time_from(const SYSTEMTIME& utc, system_time* out) {
  *out = {utc.wYear, utc.wMonth, utc.wDayOfWeek, utc.wDay,
          utc.wHour, utc.wMinute, utc.wSecond, utc.wMilliseconds};
}

error_code file_write_time(file_handle file, system_time* time) {
  FILETIME written;
  SYSTEMTIME utc;
  if (!GetFileTime(handle_of(file), nullptr, nullptr, &written) ||
      !FileTimeToSystemTime(&written, &utc))
    return last_error();
  system_time_from(utc, time);
  return ERROR_SUCCESS;
}

void add_file_ops(ops_table* table) {
  table->create_file = create_file;
  table->write_file = write_file;
  table->read_file = read_file;
  table->flush_file = flush_file;
  table->file_size = file_size;
  table->close_file = close_file;
  table->delete_file = delete_file;
  table->delete_open_file = delete_open_file;
  table->move_file = move_file;
  table->move_file_replacing = move_file_replacing;
  table->file_write_time = file_write_time;
  table->seek_file = seek_file;
}

}  // namespace platform::win32
