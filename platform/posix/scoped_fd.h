// A descriptor, closed when its holder goes, so that no error path has to
// remember the close.
#pragma once
#include <unistd.h>

#include <utility>

namespace platform::posix {

class scoped_fd {
 public:
  scoped_fd() = default;
  explicit scoped_fd(int fd) : fd_(fd) {}
  scoped_fd(scoped_fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  scoped_fd& operator=(scoped_fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~scoped_fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  // The descriptor, no longer closed by the holder.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

}  // namespace platform::posix
