#include "shipping/delivery_state.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "platform/file.h"
#include "platform/process.h"

namespace shipping {
namespace {

// One "name value" line each, in this order, the values decimal.
constexpr const char* field_names[] = {"next-attempt", "failures", "last-status", "last-error",
                                       "dropped"};
// A file larger than any state is not one.
constexpr uint32_t largest_state = 256;
constexpr uint32_t largest_reason = 512;

// The next line "NAME DIGITS\n" of `text` as a number of at most `largest`;
// false for anything else.
bool read_field(std::string_view* text, const char* name, uint64_t largest, uint64_t* value) {
  const std::string_view key(name);
  if (!text->starts_with(key) || text->size() <= key.size() || (*text)[key.size()] != ' ')
    return false;
  text->remove_prefix(key.size() + 1);
  const size_t end = text->find('\n');
  if (end == 0 || end == std::string_view::npos) return false;
  uint64_t result = 0;
  for (char c : text->substr(0, end)) {
    if (c < '0' || c > '9' || result > (largest - static_cast<uint64_t>(c - '0')) / 10)
      return false;
    result = result * 10 + static_cast<uint64_t>(c - '0');
  }
  text->remove_prefix(end + 1);
  *value = result;
  return true;
}

bool parse_state(std::string_view text, delivery_state* state) {
  uint64_t values[5];
  const uint64_t largest[5] = {INT64_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX};
  for (size_t i = 0; i < 5; ++i) {
    if (!read_field(&text, field_names[i], largest[i], &values[i])) return false;
  }
  if (!text.empty()) return false;
  *state = {.next_attempt = static_cast<int64_t>(values[0]),
            .failures = static_cast<uint32_t>(values[1]),
            .last_status = static_cast<uint32_t>(values[2]),
            .last_error = static_cast<platform::error_code>(values[3]),
            .dropped = static_cast<uint32_t>(values[4])};
  return true;
}

// Reads the whole of the folder's file `name`, of at most `largest` bytes;
// false for a file that is missing, larger or unreadable.
bool read_small_file(const log_folder& folder, const char16_t* name, uint32_t largest,
                     std::string* text) {
  platform::unique_file file;
  if (platform::create_file(folder.handle(), name, platform::GENERIC_READ,
                            platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE,
                            platform::OPEN_EXISTING, file.out()) != platform::ERROR_SUCCESS)
    return false;
  text->resize(largest + 1);
  uint32_t read = 0;
  if (platform::read_file(file.get(), text->data(), largest + 1, &read) !=
          platform::ERROR_SUCCESS ||
      read > largest)
    return false;
  text->resize(read);
  return true;
}

// Writes `text` to a temporary file that then replaces the folder's file
// `name` at once, so that a reader finds the old text or the new, never part
// of one; empty text removes the file.
platform::error_code replace_small_file(const log_folder& folder, const char16_t* name,
                                        std::string_view text) {
  if (text.empty()) {
    platform::error_code error = platform::delete_file(folder.handle(), name);
    return error == platform::ERROR_FILE_NOT_FOUND ? platform::ERROR_SUCCESS : error;
  }
  // The process's own temporary file: writers in other processes never
  // share one.
  char temporary_ascii[64];
  char16_t temporary[64];
  int n = std::snprintf(temporary_ascii, sizeof temporary_ascii, "delivery.%" PRIu32 ".tmp",
                        platform::process_id());
  if (n < 0 || static_cast<size_t>(n) >= sizeof temporary_ascii ||
      !platform::wide_from_ascii(temporary, 64, temporary_ascii))
    return platform::ERROR_BAD_PATHNAME;
  platform::error_code error;
  {
    platform::unique_file file;
    error = platform::create_file(folder.handle(), temporary, platform::GENERIC_WRITE, 0,
                                  platform::CREATE_ALWAYS, file.out());
    if (error != platform::ERROR_SUCCESS) return error;
    uint32_t written = 0;
    error = platform::write_file(file.get(), text.data(), static_cast<uint32_t>(text.size()),
                                 &written);
  }
  // Not flushed: after a crash of the system, a file that was left short is
  // malformed, and so read as none.
  if (error == platform::ERROR_SUCCESS)
    error = platform::move_file_replacing(folder.handle(), temporary, name);
  if (error != platform::ERROR_SUCCESS) platform::delete_file(folder.handle(), temporary);
  return error;
}

}  // namespace

delivery_state read_delivery_state(const log_folder& folder, int64_t now, int64_t longest_wait) {
  std::string text;
  delivery_state state;
  if (!read_small_file(folder, delivery_state_name, largest_state, &text) ||
      !parse_state(text, &state))
    return {};
  if (state.next_attempt - now > longest_wait) state.next_attempt = 0;
  return state;
}

platform::error_code write_delivery_state(const log_folder& folder, const delivery_state& state) {
  if (state == delivery_state{}) return replace_small_file(folder, delivery_state_name, "");
  char text[largest_state];
  int n = std::snprintf(text, sizeof text,
                        "%s %" PRId64 "\n%s %" PRIu32 "\n%s %" PRIu32 "\n%s %" PRIu32
                        "\n%s %" PRIu32 "\n",
                        field_names[0], state.next_attempt, field_names[1], state.failures,
                        field_names[2], state.last_status, field_names[3], state.last_error,
                        field_names[4], state.dropped);
  if (n < 0 || static_cast<size_t>(n) >= sizeof text) return platform::ERROR_INSUFFICIENT_BUFFER;
  return replace_small_file(folder, delivery_state_name, std::string_view(text, n));
}

platform::error_code write_delivery_reason(const log_folder& folder, std::string_view reason) {
  return replace_small_file(folder, delivery_reason_name,
                            reason.substr(0, std::min<size_t>(reason.size(), largest_reason)));
}

std::string take_delivery_reason(const log_folder& folder) {
  std::string text;
  if (!read_small_file(folder, delivery_reason_name, largest_reason, &text)) return "";
  replace_small_file(folder, delivery_reason_name, "");
  // One line of the run's log, whatever the file holds: a line end in it
  // would make lines of the launcher's own that the collector keys on.
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return text;
}

}  // namespace shipping
