// An owner of one handle of the platform's, closed once on every path.
#pragma once

namespace platform {

template <typename Handle, Handle invalid, void (*close)(Handle)>
class unique_handle {
 public:
  unique_handle() = default;
  ~unique_handle() {
    if (handle_ != invalid) close(handle_);
  }
  unique_handle(const unique_handle&) = delete;
  unique_handle& operator=(const unique_handle&) = delete;

  Handle get() const { return handle_; }
  // Where an open stores the handle; only on an empty holder.
  Handle* out() { return &handle_; }

 private:
  Handle handle_ = invalid;
};

}  // namespace platform
