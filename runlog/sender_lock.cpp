#include "runlog/sender_lock.h"

namespace {

// The mark is opened sharing everything, so that marking never waits for,
// nor fails against, another exit marking or the holder clearing it.
constexpr uint32_t share_all =
    platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE | platform::FILE_SHARE_DELETE;

bool marked(const log_folder& folder) {
  char16_t path[platform::MAX_PATH_UNITS];
  platform::unique_file mark;
  return folder.join(sender_wake_name, path) &&
         platform::create_file(path, platform::GENERIC_READ, share_all, platform::OPEN_EXISTING,
                               mark.out()) == platform::ERROR_SUCCESS;
}

}  // namespace

void wake_sender(const log_folder& folder) {
  char16_t path[platform::MAX_PATH_UNITS];
  platform::unique_file mark;
  if (folder.join(sender_wake_name, path))
    platform::create_file(path, platform::GENERIC_READ, share_all, platform::OPEN_ALWAYS,
                          mark.out());
}

platform::error_code sender_lock::take(const log_folder& folder) {
  folder_ = folder;
  char16_t path[platform::MAX_PATH_UNITS];
  if (!folder.join(sender_lock_name, path)) return platform::ERROR_BAD_PATHNAME;
  // Shared with nobody: a second open fails at once with 32.
  return platform::create_file(path, platform::GENERIC_READ, 0, platform::OPEN_ALWAYS,
                               file_.out());
}

void sender_lock::adopt(const log_folder& folder, platform::file_handle handle) {
  folder_ = folder;
  *file_.out() = handle;
}

void sender_lock::begin_round() const {
  char16_t path[platform::MAX_PATH_UNITS];
  if (folder_.join(sender_wake_name, path)) platform::delete_file(path);
}

bool sender_lock::end_round() {
  file_.reset();
  return marked(folder_) && take(folder_) == platform::ERROR_SUCCESS;
}
