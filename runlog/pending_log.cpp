/*
 * Narrows the folder's search to run log names and takes single logs out of the queue.
 * for_each_pending_log and has_pending_log both build on search_pending_logs and differ in when
 * their callback stops it. A held_log needs a successful take() before its removal can delete
 * anything.
 */
#include "runlog/pending_log.h"

#include "runlog/run_log_name.h"

platform::error_code search_pending_logs(const log_folder& folder,
                                         const std::function<bool(const char16_t*)>& each) {
  // True for a foreign name skips it and keeps the search going; false would end it.
  return folder.search(u"*.log",
                       [&](const char16_t* name) { return !is_run_log_name(name) || each(name); });
}

platform::error_code for_each_pending_log(const log_folder& folder,
                                          const std::function<void(const char16_t*)>& each) {
  return search_pending_logs(folder, [&](const char16_t* name) {
    each(name);
    return true;
  });
}

bool has_pending_log(const log_folder& folder) {
  bool found = false;
  search_pending_logs(folder, [&](const char16_t*) {
    found = true;
    return false;
  });
  return found;
}

void discard_pending_log(const log_folder& folder, const char16_t* name) {
  platform::delete_file(folder.handle(), name);
}

platform::error_code held_log::take(const log_folder& folder, const char16_t* name) {
  // The earlier log is let go first, so after a failed take remove() finds no file and deletes
  // nothing.
  file_.reset();
  folder_ = folder;
  if (!platform::wide_copy(name_, platform::MAX_PATH_UNITS, name))
    return platform::ERROR_BAD_PATHNAME;
  return platform::create_file(folder_.handle(), name_, platform::GENERIC_READ, 0,
                               platform::OPEN_EXISTING, file_.out());
}

platform::error_code held_log::remove() {
  if (file_.get() == platform::INVALID_FILE) return platform::ERROR_INVALID_HANDLE;
  return platform::delete_open_file(file_.get(), folder_.handle(), name_);
}
