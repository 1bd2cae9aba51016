// Test support: the run log open on a real file in a temporary folder.
#pragma once
#include <cstdio>
#include <string>

#include "platform/file.h"
#include "platform/utf.h"
#include "runlog/log_writer.h"
#include "support/file_contents.h"
#include "support/temp_folder.h"

class run_log_file {
 public:
  explicit run_log_file(const std::string& prefix)
      : folder_(prefix), path_(folder_.path() + "/run.log") {}
  ~run_log_file() { close(); }
  run_log_file(const run_log_file&) = delete;
  run_log_file& operator=(const run_log_file&) = delete;

  // Makes the file anew and opens it as the run log; false when it cannot.
  bool open() {
    close();
    std::remove(path_.c_str());
    std::u16string wide = platform::path_from_system(path_.c_str());
    if (platform::create_file(platform::ANY_FOLDER, wide.c_str(), platform::GENERIC_WRITE,
                              platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE,
                              platform::CREATE_NEW, file_.out()) != platform::ERROR_SUCCESS)
      return false;
    write_log_to(file_.get());
    return true;
  }
  void close() {
    write_log_to(platform::INVALID_FILE);
    file_.reset();
  }
  std::string contents() const { return file_contents(path_); }

 private:
  temp_folder folder_;
  std::string path_;
  platform::unique_file file_;
};
