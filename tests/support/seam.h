// Test support: entries of the platform seam replaced for one test and put
// back afterwards, and message boxes recorded instead of shown.
#pragma once
#include <string>
#include <vector>

#include "platform/ops.h"
#include "platform/utf.h"

// Restores the system's table when it goes out of scope.
struct seam_guard {
  seam_guard() { platform::ops() = platform::system_ops(); }
  ~seam_guard() { platform::ops() = platform::system_ops(); }
  seam_guard(const seam_guard&) = delete;
  seam_guard& operator=(const seam_guard&) = delete;
};

// Every message box shown while a recorder is installed, as UTF-8.
inline std::vector<std::string>& recorded_boxes() {
  static std::vector<std::string> boxes;
  return boxes;
}

inline void record_message_boxes() {
  recorded_boxes().clear();
  platform::ops().message_box = [](const char16_t* text) {
    recorded_boxes().push_back(platform::path_to_system(text));
  };
}
