// The files of settings that the collector reads at start and again on
// SIGHUP (upload keys, the view's users): read whole, then a line at a
// time, blank lines and lines that begin with '#' passed over.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "collector/text/text_escape.h"

// False when the file at `path` cannot be read whole into `text`.
bool read_whole_file(const std::string& path, std::string* text);

// What `parse` makes of the file at `path`; none, with a sentence that
// begins with `what` and the path, when the file cannot be read or `parse`
// refuses its text.
template <typename T, typename Parse>
std::optional<T> read_settings(const std::string& path, std::string_view what, Parse parse,
                               std::string* error);

// Calls `each` for every line of `text` (without its CR LF or LF) that
// holds a setting; false, with "line N: " and the reason `each` gave, at the
// first that it refuses.
bool each_setting_line(std::string_view text,
                       const std::function<bool(std::string_view line, std::string* error)>& each,
                       std::string* error);

template <typename T, typename Parse>
std::optional<T> read_settings(const std::string& path, std::string_view what, Parse parse,
                               std::string* error) {
  std::string text;
  if (!read_whole_file(path, &text)) {
    *error = std::string(what) + " " + log_safe(path) + " cannot be read";
    return std::nullopt;
  }
  std::optional<T> made = parse(text, error);
  if (!made) *error = std::string(what) + " " + log_safe(path) + ": " + *error;
  return made;
}
