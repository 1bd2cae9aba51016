#include "runlog/log_writer.h"

#include <cstdlib>
#include <cstring>

#include "platform/message_box.h"
#include "platform/utf.h"

platform::file_handle run_log = platform::INVALID_FILE;

namespace {

// A disk that refuses one write refuses the next ones too: the user is told
// once per run, and a modal box for every later piece would only freeze the
// writing thread.
bool write_failure_shown = false;

}  // namespace

void log_raw(const char* text) { log_bytes(text, static_cast<uint32_t>(std::strlen(text))); }

void log_bytes(const void* data, uint32_t size) {
  if (run_log == platform::INVALID_FILE) return;
  uint32_t written = 0;
  if (platform::write_file(run_log, data, size, &written) != platform::ERROR_SUCCESS &&
      !write_failure_shown) {
    write_failure_shown = true;
    platform::message_box(u"Failed to write to the log, even though it was opened successfully");
  }
}

void log_line(bool with_prefix, const char* message, const char* prefix) {
  if (with_prefix) log_raw(prefix);
  log_raw(message);
  log_raw("\r\n");
}

void log_wide_line(bool with_prefix, const char16_t* message, const char16_t* prefix) {
  char* utf8_message = to_utf8(message);
  char* utf8_prefix = to_utf8(prefix);
  // A string that did not convert drops the whole line rather than a part of it.
  if (utf8_message != nullptr && utf8_prefix != nullptr)
    log_line(with_prefix, utf8_message, utf8_prefix);
  std::free(utf8_message);
  std::free(utf8_prefix);
}

char* to_utf8(const char16_t* text) {
  size_t size = platform::wide_to_utf8(text, nullptr, 0);
  if (size == 0) return nullptr;
  auto* buffer = static_cast<char*>(std::malloc(size));
  if (buffer == nullptr) return nullptr;
  if (platform::wide_to_utf8(text, buffer, size) == 0) {
    std::free(buffer);
    return nullptr;
  }
  return buffer;
}

void log_message(const char* message) { log_line(true, message, "STUB:stub:"); }
