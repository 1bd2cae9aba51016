/*
 * Creates and opens the log folder and walks its entries. Both make() and the path constructor set
 * path_ first and end in open(), which opens whatever path_ then holds. The handle sits behind a
 * shared pointer, so copies keep one open folder alive until the last of them goes. join() works
 * on the path text alone, while search() goes through the open handle.
 */
#include "runlog/log_folder.h"

#include <initializer_list>
#include <new>

#include "platform/directory.h"
#include "platform/path.h"

log_folder::log_folder(const char16_t* path) {
  platform::wide_copy(path_, platform::MAX_PATH_UNITS, path);
  open();
}

log_folder::log_folder(const char16_t* path, platform::folder_handle folder) {
  platform::wide_copy(path_, platform::MAX_PATH_UNITS, path);
  auto owner = std::shared_ptr<platform::unique_folder>(new (std::nothrow) platform::unique_folder);
  if (owner == nullptr) {
    // The folder is this object's from the call on, so it is closed here when no owner can be
    // allocated; handle() then gives INVALID_FOLDER.
    platform::close_folder(folder);
    return;
  }
  *owner->out() = folder;
  folder_ = std::move(owner);
}

platform::error_code log_folder::open() {
  auto folder =
      std::shared_ptr<platform::unique_folder>(new (std::nothrow) platform::unique_folder);
  if (folder == nullptr) return platform::ERROR_NOT_ENOUGH_MEMORY;
  platform::error_code error = platform::open_folder(path_, folder->out());
  // Replaced only on success, and by a new owner: copies that share the earlier one keep their
  // folder open.
  if (error == platform::ERROR_SUCCESS) folder_ = std::move(folder);
  return error;
}

platform::error_code log_folder::make(const char16_t* base, const char16_t* company,
                                      const char16_t* product) {
  platform::wide_copy(path_, platform::MAX_PATH_UNITS, base);
  // Every start but the first finds the folder there: one call. Otherwise,
  // or when the whole path does not fit, level by level.
  char16_t whole[platform::MAX_PATH_UNITS];
  platform::wide_copy(whole, platform::MAX_PATH_UNITS, path_);
  // Joined in a copy, so that a join that fails midway leaves path_ at the base for the loop
  // below.
  if (platform::path_append(whole, company) && platform::path_append(whole, product) &&
      platform::path_append(whole, u"logs")) {
    platform::error_code error = platform::create_directory(whole);
    if (error == platform::ERROR_SUCCESS || error == platform::ERROR_ALREADY_EXISTS) {
      platform::wide_copy(path_, platform::MAX_PATH_UNITS, whole);
      return open();
    }
  }
  for (const char16_t* level : {company, product, u"logs"}) {
    if (!platform::path_append(path_, level)) return platform::ERROR_BAD_PATHNAME;
    platform::error_code error = platform::create_directory(path_);
    if (error != platform::ERROR_SUCCESS && error != platform::ERROR_ALREADY_EXISTS) return error;
  }
  return open();
}

bool log_folder::join(const char16_t* name, char16_t* out) const {
  platform::wide_copy(out, platform::MAX_PATH_UNITS, path_);
  return platform::path_append(out, name);
}

platform::error_code log_folder::search(const char16_t* pattern,
                                        const std::function<bool(const char16_t*)>& each) const {
  platform::unique_search search;
  platform::find_entry entry;
  platform::error_code error = platform::find_first_file(handle(), pattern, search.out(), &entry);
  if (error != platform::ERROR_SUCCESS) return error;
  do {
    if (!entry.is_directory && !each(entry.name)) return platform::ERROR_SUCCESS;
  } while ((error = platform::find_next_file(search.get(), &entry)) == platform::ERROR_SUCCESS);
  // Running out of entries is the normal end. That nothing matched comes from find_first_file
  // above, so matches that are all directories still give 0.
  return error == platform::ERROR_NO_MORE_FILES ? platform::ERROR_SUCCESS : error;
}
