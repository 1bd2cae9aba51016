// A whole file mapped read-only into memory, for reading much of it at
// random and little of it at once: the pages are read as they are touched.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/error_codes.h"
#include "platform/wide.h"

namespace platform {

struct file_view {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// Maps the regular file at `path`, never following a symbolic link; an
// empty file gives an empty view. Later writes to the file may show
// through the view: map only files that nothing rewrites in place.
error_code map_file(const wchar* path, file_view* out);
void unmap_file(file_view view);

// Owns a view and unmaps it once.
class mapped_file {
 public:
  mapped_file() = default;
  ~mapped_file() { unmap_file(view_); }
  mapped_file(const mapped_file&) = delete;
  mapped_file& operator=(const mapped_file&) = delete;

  error_code map(const wchar* path) {
    unmap_file(view_);
    view_ = {};
    return map_file(path, &view_);
  }
  const file_view& view() const { return view_; }

 private:
  file_view view_;
};

}  // namespace platform
