// The image's own resources (FindResourceExW/FindResourceW, LoadResource,
// SizeofResource) and the version block of a file (GetFileVersionInfoW,
// VerQueryValueW). The system's codes are the seam's: 1812 without a
// resource section, 1813 without the type, 1814 without the name.
#include "platform/win32/system.h"

namespace platform::win32 {
namespace {

// A non-null name wins and the ordinal is then ignored. Otherwise the ordinal itself is packed
// into the pointer value, so the result is only for the resource calls and must not be read as a
// string.
LPCWSTR id_of(resource_id id) {
  return id.name != nullptr ? wide(id.name) : MAKEINTRESOURCEW(id.ordinal);
}

}  // namespace

error_code find_resource(resource_id type, resource_id name, const void** data, uint32_t* size) {
  HMODULE self = GetModuleHandleW(nullptr);
  // The language-neutral entry is preferred; without one, the next call lets the system choose by
  // its own language order. The two calls take type and name in opposite order.
  HRSRC found = FindResourceExW(self, id_of(type), id_of(name), MAKELANGID(LANG_NEUTRAL,
                                                                           SUBLANG_NEUTRAL));
  if (found == nullptr) found = FindResourceW(self, id_of(name), id_of(type));
  if (found == nullptr) return last_error(ERROR_RESOURCE_NAME_NOT_FOUND);
  HGLOBAL loaded = LoadResource(self, found);
  // LockResource takes no lock: the bytes lie in the loaded image, so the caller frees nothing and
  // must not write to them.
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr) return last_error(ERROR_RESOURCE_DATA_NOT_FOUND);
  *data = bytes;
  *size = SizeofResource(self, found);
  return ERROR_SUCCESS;
}

// Zero stands for a null path as well as for a failed query.
uint32_t file_version_info_size(const wchar* path) {
  DWORD ignored = 0;
  return path != nullptr ? GetFileVersionInfoSizeW(wide(path), &ignored) : 0;
}

bool file_version_info(const wchar* path, uint32_t size, void* block) {
  return path != nullptr && block != nullptr && GetFileVersionInfoW(wide(path), 0, size, block);
}

bool version_query_value(const void* block, const wchar* sub_block, const void** value,
                         uint32_t* length) {
  if (block == nullptr || sub_block == nullptr || value == nullptr || length == nullptr) {
    return false;
  }
  // The value found points into `block`, so it is valid only as long as the block is.
  void* found = nullptr;
  // Characters for a string value, but bytes for the root block or a translation table: one
  // language and code page pair gives 4.
  UINT units = 0;
  if (!VerQueryValueW(block, wide(sub_block), &found, &units)) return false;
  *value = found;
  *length = units;
  return true;
}

void add_resource_ops(ops_table* table) {
  table->find_resource = find_resource;
  table->file_version_info_size = file_version_info_size;
  table->file_version_info = file_version_info;
  table->version_query_value = version_query_value;
}

}  // namespace platform::win32
