#include "runlog/sender_lock.h"

namespace {

// The mark is opened sharing everything, so that marking never waits for,
// nor fails against, another exit marking or the holder clearing it.
constexpr uint32_t share_all =
    platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE | platform::FILE_SHARE_DELETE;

bool marked(const log_folder& folder) {
  platform::unique_file mark;
  return platform::create_file(folder.handle(), sender_wake_name, platform::GENERIC_READ, share_all,
                               platform::OPEN_EXISTING, mark.out()) == platform::ERROR_SUCCESS;
}

}  // namespace

void wake_sender(const log_folder& folder) {
  platform::unique_file mark;
  platform::create_file(folder.handle(), sender_wake_name, platform::GENERIC_READ, share_all,
                        platform::OPEN_ALWAYS, mark.out());
}

platform::error_code sender_lock::take(const log_folder& folder) {
  folder_ = folder;
  // Shared with nobody: a second open fails at once with 32.
  return platform::create_file(folder.handle(), sender_lock_name, platform::GENERIC_READ, 0,
                               platform::OPEN_ALWAYS, file_.out());
}

void sender_lock::adopt(const log_folder& folder, platform::file_handle handle) {
  folder_ = folder;
  *file_.out() = handle;
}

void sender_lock::begin_round() const { platform::delete_file(folder_.handle(), sender_wake_name); }

bool sender_lock::end_round() {
  file_.reset();
  return marked(folder_) && take(folder_) == platform::ERROR_SUCCESS;
}
