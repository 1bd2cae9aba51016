#include "runlog/log_writer.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/utf.h"
#include "protocol/log_protocol.h"

namespace {

platform::file_handle log_file = platform::INVALID_FILE;
// The process that opened the log, and the tag of the process that last
// asked for its own (a forked child's, made once it first writes).
uint32_t log_owner = 0;
uint32_t tagged_process = 0;
char tag[32] = "";

// A disk that refuses one write refuses the next ones too: the user is told
// once per run, and a modal box for every later piece would only freeze the
// writing thread.
bool write_failure_shown = false;

// The longest line that log_line writes in one piece.
constexpr size_t line_buffer_size = 1024;

}  // namespace

void write_log_to(platform::file_handle file) {
  log_file = file;
  log_owner = platform::process_id();
}

platform::file_handle log_target() { return log_file; }

const char* log_line_tag() { return line_tag_in_log_of(log_owner); }

const char* line_tag_in_log_of(uint32_t owner) {
  const uint32_t self = platform::process_id();
  if (self == owner) return "";
  if (self != tagged_process) {
    // Written out by hand: a signal's handler may ask.
    char digits[12];
    int n = 0;
    for (uint32_t value = self; n == 0 || value != 0; value /= 10)
      digits[n++] = static_cast<char>('0' + value % 10);
    char* at = tag;
    for (const char* piece = protocol::forked_tag; *piece != 0;) *at++ = *piece++;
    while (n > 0) *at++ = digits[--n];
    *at++ = ']';
    *at++ = ' ';
    *at = 0;
    tagged_process = self;
  }
  return tag;
}

void log_raw(const char* text) { log_bytes(text, static_cast<uint32_t>(std::strlen(text))); }

void log_bytes(const void* data, uint32_t size) {
  if (log_file == platform::INVALID_FILE) return;
  uint32_t written = 0;
  if (platform::write_file(log_file, data, size, &written) != platform::ERROR_SUCCESS &&
      !write_failure_shown) {
    write_failure_shown = true;
    platform::message_box(u"Failed to write to the log, even though it was opened successfully");
  }
}

// A line that fits goes to the file in one write, which puts it there as
// soon as the three pieces would, in a third of the calls; a longer one goes
// piece by piece.
void log_line(bool with_prefix, const char* message, const char* prefix) {
  if (log_file == platform::INVALID_FILE) return;
  const char* tag = with_prefix ? log_line_tag() : "";
  const char* pieces[] = {tag, with_prefix ? prefix : "", message, "\r\n"};
  char line[line_buffer_size];
  size_t used = 0;
  for (const char* piece : pieces) {
    size_t size = std::strlen(piece);
    if (size > sizeof line - used) {
      for (size_t i = *tag != 0 ? 0 : 1; i < std::size(pieces); ++i) log_raw(pieces[i]);
      return;
    }
    std::memcpy(line + used, piece, size);
    used += size;
  }
  log_bytes(line, static_cast<uint32_t>(used));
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

void log_message(const char* message) { log_line(true, message, protocol::line_prefix); }
