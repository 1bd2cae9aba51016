#include "runlog/log_writer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string_view>

#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/utf.h"
#include "protocol/log_protocol.h"

namespace {

platform::file_handle log_file = platform::INVALID_FILE;
// The process that opened the log: a process forked from it (without exec)
// shares the handle, and its lines are told apart by their tag, made once
// the child first writes.
uint32_t log_owner = 0;
uint32_t tagged_process = 0;
char tag[32] = "";

// A disk that refuses one write refuses the next ones too: the user is told
// once per run, and a modal box for every later piece would only freeze the
// writing thread.
bool write_failure_shown = false;

// The longest line that is put together on the stack; a longer one takes
// a buffer of its own.
constexpr size_t line_buffer_size = 1024;

// The bytes of `text`, in writes of at most 1 GiB.
void log_all(std::string_view text) {
  constexpr size_t piece = size_t{1} << 30;
  for (size_t at = 0; at < text.size(); at += piece) {
    const size_t size = text.size() - at < piece ? text.size() - at : piece;
    log_bytes(text.data() + at, static_cast<uint32_t>(size));
  }
}

// The pieces, after the tag of a forked child, then CR LF: one line, in one
// write. The log is appended to, so a line of either process lands whole
// after the other's, never inside it. A line that cannot be put together (a
// buffer refused) goes piece by piece.
void write_line(std::initializer_list<std::string_view> pieces) {
  if (log_file == platform::INVALID_FILE) return;
  const std::string_view own_tag = log_line_tag();
  const std::string_view crlf = "\r\n";
  size_t total = own_tag.size() + crlf.size();
  for (std::string_view piece : pieces) total += piece.size();
  char stack[line_buffer_size];
  std::unique_ptr<char[]> heap;
  char* line = stack;
  if (total > sizeof stack) {
    if (total <= UINT32_MAX) heap.reset(new (std::nothrow) char[total]);
    line = heap.get();
  }
  if (line == nullptr) {
    log_all(own_tag);
    for (std::string_view piece : pieces) log_all(piece);
    log_all(crlf);
    return;
  }
  size_t used = 0;
  const auto put = [&](std::string_view piece) {
    std::memcpy(line + used, piece.data(), piece.size());
    used += piece.size();
  };
  put(own_tag);
  for (std::string_view piece : pieces) put(piece);
  put(crlf);
  log_bytes(line, static_cast<uint32_t>(total));
}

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
    for (const char* piece = protocol::forked_tag_end; *piece != 0;) *at++ = *piece++;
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

void log_line(bool with_prefix, const char* message, const char* prefix) {
  write_line({with_prefix ? prefix : "", message});
}

void log_text_line(const void* data, size_t size) {
  write_line({std::string_view(static_cast<const char*>(data), size)});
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
