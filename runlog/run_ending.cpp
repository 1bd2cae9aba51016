/*
 * Judges a run by reading the tail of its log and walking the lines backwards from the last. The
 * walk ends at the first line that settles the answer; a file error or a failed allocation gives
 * false.
 */
#include "runlog/run_ending.h"

#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "protocol/log_protocol.h"

namespace {

std::string launcher_line(const char* text) { return std::string(protocol::line_prefix) + text; }

std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

bool ended_cleanly(platform::file_handle file) {
  uint64_t size = 0;
  if (platform::file_size(file, &size) != platform::ERROR_SUCCESS) return false;
  // A 3 MiB log gives a length of 1 MiB, read from offset 2 MiB; a 10-byte log is read whole from
  // 0.
  const uint32_t length = size < ending_window ? static_cast<uint32_t>(size) : ending_window;
  std::unique_ptr<char[]> tail(new (std::nothrow) char[length + 1]);
  uint32_t read = 0;
  if (tail == nullptr || platform::seek_file(file, size - length) != platform::ERROR_SUCCESS ||
      platform::read_file(file, tail.get(), length, &read) != platform::ERROR_SUCCESS ||
      read != length)
    return false;
  const std::string_view text(tail.get(), length);
  const bool whole = length == size;
  const std::string closing = launcher_line(protocol::closing_line);
  const std::string report = launcher_line(protocol::stderr_line);
  const std::string exit = launcher_line(protocol::exit_line);
  // The lines from the last one back, to the exit's first line.
  size_t end = text.size();
  // This newline ends the last line; left in, it would make an empty line the last one.
  if (end > 0 && text[end - 1] == '\n') --end;
  for (bool last = true;; last = false) {
    // At end 0 there is nothing before to search, and end - 1 would wrap around.
    const size_t newline = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    // A line that the window cuts: what came before it is not known.
    if (newline == std::string_view::npos && !whole) return false;
    const size_t start = newline == std::string_view::npos ? 0 : newline + 1;
    const std::string_view line = without_cr(text.substr(start, end - start));
    if (last && line != closing) return false;
    if (line == report) return false;
    // The start of a log that was read whole also ends the walk: no report was met on the way.
    if (line == exit || newline == std::string_view::npos) return true;
    end = newline;
  }
}
