// Test support for the Windows build: a fresh folder under the system's
// folder for temporary files, removed with all it holds, and paths in it.
#pragma once
#include <windows.h>

#include <filesystem>
#include <string>

class win32_folder {
 public:
  explicit win32_folder(const std::u16string& prefix) {
    wchar_t base[MAX_PATH];
    if (GetTempPathW(MAX_PATH, base) == 0) return;
    for (unsigned attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      std::wstring name = std::wstring(base) + std::wstring(prefix.begin(), prefix.end()) + L"." +
                          std::to_wstring(GetCurrentProcessId()) + L"." +
                          std::to_wstring(GetTickCount() + attempt);
      if (CreateDirectoryW(name.c_str(), nullptr)) path_ = std::u16string(name.begin(), name.end());
    }
  }
  ~win32_folder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(std::wstring(path_.begin(), path_.end()), ignored);
  }
  win32_folder(const win32_folder&) = delete;
  win32_folder& operator=(const win32_folder&) = delete;

  // Empty when the folder could not be made.
  const std::u16string& path() const { return path_; }
  std::u16string operator/(const std::u16string& name) const { return path_ + u"\\" + name; }

 private:
  std::u16string path_;
};
