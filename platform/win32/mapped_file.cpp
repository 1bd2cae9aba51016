// A read-only view of a whole file on CreateFileMappingW. The view holds
// the file itself: the handles that made it are closed at once.
#include <cstdint>

#include "platform/win32/system.h"

namespace platform::win32 {

error_code map_file(const wchar* path, file_view* out) {
  *out = {};
  // A reparse point (a symbolic link) is opened itself, and refused below.
  HANDLE file = CreateFileW(wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  BY_HANDLE_FILE_INFORMATION info;
  error_code error = ERROR_SUCCESS;
  uint64_t size = 0;
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    error = ERROR_ACCESS_DENIED;
  } else {
    size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > SIZE_MAX) error = ERROR_NOT_ENOUGH_MEMORY;
  }
  if (error != ERROR_SUCCESS || size == 0) {
    CloseHandle(file);
    return error;
  }
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) error = last_error();
  CloseHandle(file);
  if (mapping == nullptr) return error;
  const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  if (view == nullptr) error = last_error();
  CloseHandle(mapping);
  if (view == nullptr) return error;
  *out = {.data = static_cast<const uint8_t*>(view), .size = static_cast<size_t>(size)};
  return ERROR_SUCCESS;
}

void unmap_file(file_view view) {
  if (view.data != nullptr) UnmapViewOfFile(view.data);
}

void add_mapped_file_ops(ops_table* table) {
  table->map_file = map_file;
  table->unmap_file = unmap_file;
}

}  // namespace platform::win32
