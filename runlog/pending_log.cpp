#include "runlog/pending_log.h"

#include "platform/directory.h"

platform::error_code for_each_pending_log(const log_folder& folder,
                                          const std::function<void(const char16_t*)>& each) {
  char16_t pattern[platform::MAX_PATH_UNITS];
  if (!folder.join(u"*.log", pattern)) return platform::ERROR_BAD_PATHNAME;
  platform::unique_search search;
  platform::find_entry entry;
  platform::error_code error = platform::find_first_file(pattern, search.out(), &entry);
  if (error != platform::ERROR_SUCCESS) return error;
  do {
    if (!entry.is_directory) each(entry.name);
  } while ((error = platform::find_next_file(search.get(), &entry)) == platform::ERROR_SUCCESS);
  return error == platform::ERROR_NO_MORE_FILES ? platform::ERROR_SUCCESS : error;
}

void discard_pending_log(const log_folder& folder, const char16_t* name) {
  char16_t path[platform::MAX_PATH_UNITS];
  if (folder.join(name, path)) platform::delete_file(path);
}

platform::error_code held_log::take(const log_folder& folder, const char16_t* name) {
  file_.reset();
  if (!folder.join(name, path_)) return platform::ERROR_BAD_PATHNAME;
  return platform::create_file(path_, platform::GENERIC_READ, 0, platform::OPEN_EXISTING,
                               file_.out());
}

platform::error_code held_log::remove() {
  if (file_.get() == platform::INVALID_FILE) return platform::ERROR_INVALID_HANDLE;
  return platform::delete_open_file(file_.get(), path_);
}
