#include "shipping/log_sweep.h"

#include <cstdlib>

#include "bridge/stub_module.h"
#include "config/app_strings.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/path.h"
#include "runlog/log_directory.h"
#include "shipping/collection_request.h"
#include "shipping/upload_frame.h"

namespace {

constexpr size_t path_bytes = platform::MAX_PATH_UNITS * sizeof(char16_t);

// The whole file into a new buffer of its size, which the caller releases.
platform::error_code read_whole_file(const char16_t* path, char** data, uint32_t* size) {
  platform::file_handle file;
  // Sharing reading only: another running instance's live log, open for
  // writing, is refused here and stays in place.
  platform::error_code error = platform::create_file(path, platform::GENERIC_READ,
                                                     platform::FILE_SHARE_READ,
                                                     platform::OPEN_EXISTING, &file);
  if (error != platform::ERROR_SUCCESS) return error;
  uint64_t length = 0;
  error = platform::file_size(file, &length);
  if (error == platform::ERROR_SUCCESS && length >> 32 != 0) error = platform::ERROR_FILE_TOO_LARGE;
  char* buffer = nullptr;
  if (error == platform::ERROR_SUCCESS) {
    buffer = static_cast<char*>(std::malloc(length > 0 ? length : 1));
    if (buffer == nullptr) error = platform::ERROR_NOT_ENOUGH_MEMORY;
  }
  if (error == platform::ERROR_SUCCESS) {
    uint32_t read = 0;
    error = platform::read_file(file, buffer, static_cast<uint32_t>(length), &read);
    // A file that shrank under the read is not uploaded as if it were whole.
    if (error == platform::ERROR_SUCCESS && read != length) error = platform::ERROR_HANDLE_EOF;
  }
  platform::close_file(file);
  if (error != platform::ERROR_SUCCESS) {
    std::free(buffer);
    return error;
  }
  *data = buffer;
  *size = static_cast<uint32_t>(length);
  return platform::ERROR_SUCCESS;
}

}  // namespace

platform::error_code upload_log_file(const char16_t* path, const char16_t* host,
                                     const char16_t* url) {
  char* data = nullptr;
  uint32_t size = 0;
  platform::error_code error = read_whole_file(path, &data, &size);
  if (error != platform::ERROR_SUCCESS) return error;
  uint64_t capacity = frame_capacity(size);
  char* frame = capacity >> 32 == 0 ? static_cast<char*>(std::malloc(capacity)) : nullptr;
  if (frame == nullptr) {
    std::free(data);
    return capacity >> 32 == 0 ? platform::ERROR_NOT_ENOUGH_MEMORY
                               : platform::ERROR_INSUFFICIENT_BUFFER;
  }
  auto frame_length = static_cast<uint32_t>(capacity);
  error = frame_for_upload(data, size, frame, &frame_length);
  std::free(data);
  if (error == platform::ERROR_SUCCESS) error = post_log_data(host, url, frame, frame_length);
  std::free(frame);
  return error;
}

platform::error_code sweep_logs() {
  const bool uploads = upload_logs != 0, keep = keep_logs != 0;
  const char16_t* host = logging_host;
  const char16_t* url = logging_url;

  auto* pattern = static_cast<char16_t*>(std::malloc(path_bytes));
  if (pattern == nullptr) return platform::ERROR_NOT_ENOUGH_MEMORY;
  auto* path = static_cast<char16_t*>(std::malloc(path_bytes));
  if (path == nullptr) {
    std::free(pattern);
    return platform::ERROR_NOT_ENOUGH_MEMORY;
  }
  platform::wide_copy(pattern, platform::MAX_PATH_UNITS, log_directory);
  if (!platform::path_append(pattern, u"*.log")) {
    std::free(pattern);
    std::free(path);
    return platform::ERROR_BAD_PATHNAME;
  }
  platform::find_handle search;
  platform::find_entry entry;
  platform::error_code error = platform::find_first_file(pattern, &search, &entry);
  std::free(pattern);
  if (error != platform::ERROR_SUCCESS) {
    std::free(path);
    return error;
  }

  // A server that cannot be reached costs one failed request, not one per
  // pending log: the rest wait for the next exit.
  bool reachable = true;
  do {
    if (entry.is_directory) continue;
    platform::wide_copy(path, platform::MAX_PATH_UNITS, log_directory);
    if (!platform::path_append(path, entry.name)) continue;
    if (uploads) {
      if (!reachable) continue;
      platform::error_code result = upload_log_file(path, host, url);
      if (result != platform::ERROR_SUCCESS) {
        reachable = !server_unreachable(result);
        continue;
      }
    }
    // Deleted only once its upload was answered, or when uploads are off.
    if (!keep) platform::delete_file(path);
  } while ((error = platform::find_next_file(search, &entry)) == platform::ERROR_SUCCESS);
  std::free(path);
  platform::find_close(search);
  return error == platform::ERROR_NO_MORE_FILES ? platform::ERROR_SUCCESS : error;
}
