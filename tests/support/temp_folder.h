// Test support: a fresh folder under /tmp (the system's folder for
// temporary files in the Windows build), removed with all it holds.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

class temp_folder {
 public:
  explicit temp_folder(const std::string& prefix) {
#ifdef _WIN32
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty() && !error; ++attempt) {
      std::filesystem::path made = base / (prefix + "." + std::to_string(random()));
      if (std::filesystem::create_directory(made, error)) path_ = made.string();
    }
#else
    std::string pattern = "/tmp/" + prefix + ".XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
#endif
  }
  ~temp_folder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;

  // Empty when the folder could not be made.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
