// Resources of ELF files: a Win32 resource stream carried in the section
// `.rsrc`. The section is not loaded with the program, so it is read from
// the file.
#include "platform/posix/resources.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/image_resources.h"
#include "platform/posix/resource_bytes.h"
#include "platform/posix/system.h"
#include "platform/utf.h"

namespace platform::posix {
namespace {

// A whole file, mapped read-only.
struct mapping {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

error_code map_file(const char* path, mapping* out) {
  // Non-blocking, so that a FIFO at the path cannot hang the open.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return error_from_errno(errno);
  struct stat st;
  error_code error = ERROR_SUCCESS;
  if (fstat(fd, &st) != 0) {
    error = error_from_errno(errno);
  } else if (!S_ISREG(st.st_mode) || st.st_size == 0) {
    error = ERROR_INVALID_DATA;  // nothing that could be an image
  } else if (static_cast<uint64_t>(st.st_size) > SIZE_MAX) {
    error = ERROR_FILE_TOO_LARGE;
  } else {
    size_t size = static_cast<size_t>(st.st_size);
    void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      error = error_from_errno(errno);
    } else {
      *out = {static_cast<const uint8_t*>(p), size};
    }
  }
  close(fd);
  return error;
}

void unmap_file(const mapping& file) {
  munmap(const_cast<uint8_t*>(file.data), file.size);
}

error_code resource_stream(const mapping& file, bytes* res) {
  bytes whole(file.data, file.size);
  file_range range;
  error_code error = find_elf_section(whole, ".rsrc", &range);
  if (error != ERROR_SUCCESS) return error;
  *res = whole.subspan(range.offset, range.size);
  return ERROR_SUCCESS;
}

struct own_image {
  error_code error;
  bytes res;
};

// The process's own resource stream, read once. The mapping is never
// released: the data handed out points into it for the rest of the run.
const own_image& image() {
  static const own_image loaded = [] {
    own_image result{};
    mapping file;
    result.error = map_file("/proc/self/exe", &file);
    if (result.error != ERROR_SUCCESS) return result;
    result.error = resource_stream(file, &result.res);
    if (result.error != ERROR_SUCCESS) unmap_file(file);
    return result;
  }();
  return loaded;
}

// Maps the file at `path` and finds its version block in it. On success
// the caller unmaps `file` when done with `block`.
bool map_version_block(const wchar* path, mapping* file, bytes* block) {
  if (path == nullptr) return false;
  std::string system_path = path_to_system(path);
  if (map_file(system_path.c_str(), file) != ERROR_SUCCESS) return false;
  bytes res;
  if (resource_stream(*file, &res) == ERROR_SUCCESS &&
      find_version_block(res, block) == ERROR_SUCCESS) {
    return true;
  }
  unmap_file(*file);
  return false;
}

}  // namespace

error_code find_resource(resource_id type, resource_id name, const void** data, uint32_t* size) {
  const own_image& own = image();
  if (own.error != ERROR_SUCCESS) return own.error;
  bytes found;
  error_code error = find_res_entry(own.res, type, name, &found);
  if (error != ERROR_SUCCESS) return error;
  *data = found.data();
  *size = static_cast<uint32_t>(found.size());  // a stream entry's size is 32 bits
  return ERROR_SUCCESS;
}

uint32_t file_version_info_size(const wchar* path) {
  mapping file;
  bytes block;
  if (!map_version_block(path, &file, &block)) return 0;
  auto size = static_cast<uint32_t>(block.size());
  unmap_file(file);
  return size;
}

bool file_version_info(const wchar* path, uint32_t size, void* block) {
  if (block == nullptr) return false;
  mapping file;
  bytes found;
  if (!map_version_block(path, &file, &found)) return false;
  // The copy must hold the whole tree, so that a query can trust the
  // block's first length as its bound.
  size_t tree = le16(found.data());
  size_t copied = std::min<size_t>(size, found.size());
  bool whole = copied >= tree;
  if (whole) std::memcpy(block, found.data(), copied);
  unmap_file(file);
  return whole;
}

}  // namespace platform::posix
