/*
 * Loads a settings text in one piece and hands its meaningful lines to a callback, which can stop
 * the walk with a reason.
 */
#include "collector/http/settings_file.h"

#include <fstream>
#include <sstream>

bool read_whole_file(const std::string& path, std::string* text) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream read;
  // Inserting a stream buffer that yields no characters sets failbit, so an empty file also
  // returns false.
  if (!file || !(read << file.rdbuf())) return false;
  *text = std::move(read).str();
  return true;
}

bool each_setting_line(std::string_view text,
                       const std::function<bool(std::string_view line, std::string* error)>& each,
                       std::string* error) {
  size_t number = 0;
  // An `at` equal to the size is still a line: "a\n" gives "a", then an empty line that is
  // skipped.
  for (size_t at = 0; at <= text.size();) {
    ++number;
    size_t feed = text.find('\n', at);
    std::string_view line = text.substr(at, feed == std::string_view::npos ? feed : feed - at);
    at = feed == std::string_view::npos ? text.size() + 1 : feed + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#') continue;
    std::string reason;
    if (!each(line, &reason)) {
      *error = "line " + std::to_string(number) + ": " + reason;
      return false;
    }
  }
  return true;
}
