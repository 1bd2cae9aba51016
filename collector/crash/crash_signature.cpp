#include "collector/crash/crash_signature.h"

#include <array>
#include <bit>
#include <cctype>
#include <cstring>
#include <optional>

#include "collector/crash/stdlib_modules.h"
#include "collector/text/content_hash.h"
#include "protocol/log_protocol.h"

namespace {

constexpr std::string_view traceback_marker = "Traceback (most recent call last):";
constexpr std::string_view group_traceback_marker =
    "Exception Group Traceback (most recent call last):";
constexpr size_t longest_part = 200;
// The boot script that launcher-pack --main packs into every product: its
// frames are the same in every traceback, never where a bug is.
constexpr std::string_view packer_boot_script = "standard_boot.py";
// An exception line as kept and shown: a message may be a whole document.
constexpr size_t longest_exception_line = 1000;

constexpr std::string_view launcher_prefix = protocol::line_prefix;
constexpr std::string_view working_directory_line = protocol::working_directory_line;

// What a line of the launcher's own says after its prefix; nothing for any
// other line.
std::optional<std::string_view> launcher_says(std::string_view line) {
  if (!line.starts_with(launcher_prefix)) return std::nullopt;
  return line.substr(launcher_prefix.size());
}

// Eight line ends, as one word: a run of blank lines is passed over a word
// at a time.
constexpr uint64_t blank_runs[] = {
    std::bit_cast<uint64_t>(std::array<char, 8>{'\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n'}),
    std::bit_cast<uint64_t>(std::array<char, 8>{'\r', '\n', '\r', '\n', '\r', '\n', '\r', '\n'}),
};

uint64_t eight_bytes(const char* at) {
  uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Walks the lines of a text, each without its line end.
struct line_cursor {
  std::string_view text;
  size_t next = 0;
  std::string_view line;
  size_t begin = 0, end = 0;  // the line's offsets; end excludes the line end

  // Blank lines tell nothing: a run of them is passed over at once.
  bool advance() {
    for (uint64_t run : blank_runs) {
      while (text.size() - next >= 8 && eight_bytes(text.data() + next) == run) next += 8;
    }
    while (next < text.size() &&
           (text[next] == '\n' ||
            (text[next] == '\r' && next + 1 < text.size() && text[next + 1] == '\n'))) {
      ++next;
    }
    if (next >= text.size()) return false;
    begin = next;
    size_t feed = text.find('\n', begin);
    size_t stop = feed == std::string_view::npos ? text.size() : feed;
    end = stop > begin && text[stop - 1] == '\r' ? stop - 1 : stop;
    line = text.substr(begin, end - begin);
    next = feed == std::string_view::npos ? text.size() : feed + 1;
    return true;
  }
};

// Drops what differs between two runs of the same code: hexadecimal
// addresses become "0x?", and the text is bounded.
std::string scrub(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size() && out.size() < longest_part; ++i) {
    if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
      size_t j = i + 2;
      while (j < text.size() && std::isxdigit(static_cast<unsigned char>(text[j]))) ++j;
      if (j > i + 2) {
        out += "0x?";
        i = j - 1;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool ends_with_archive(std::string_view component) {
  for (std::string_view suffix : {".dll", ".zip", ".pyz"}) {
    if (component.size() > suffix.size()) {
      std::string_view tail = component.substr(component.size() - suffix.size());
      bool same = true;
      for (size_t i = 0; i < suffix.size(); ++i) {
        same = same && std::tolower(static_cast<unsigned char>(tail[i])) == suffix[i];
      }
      if (same) return true;
    }
  }
  return false;
}

struct frame {
  std::string text;  // "tally/report.py:monthly"
  bool skipped = false;  // the standard library's or the packer's: not the application's
};

// A frame's file as the application's package tree names it, the same on
// every machine: the path inside the archive it was imported from, the
// relative path it was compiled under, the path inside an interpreter's
// library folder or inside the run's working directory; else only the
// file's name. Whether it is the standard library's follows from its
// top-level module.
frame frame_of(std::string path, std::string_view function, std::string_view working_directory) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  frame out;
  if (path.starts_with('<')) {  // "<frozen importlib._bootstrap>", "<string>"
    out.skipped = path.starts_with("<frozen ");
    out.text = scrub(path) + ":" + scrub(function);
    return out;
  }
  std::string_view relative = path;
  bool library_folder = false, found = false;
  // The last archive along the path, when the file is inside one.
  for (size_t end = path.rfind('/'); end != std::string::npos && end > 0;
       end = path.rfind('/', end - 1)) {
    size_t start = path.rfind('/', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    if (ends_with_archive(std::string_view(path).substr(start, end - start))) {
      relative = std::string_view(path).substr(end + 1);
      found = true;
      break;
    }
  }
  if (!found) {
    for (std::string_view folder : {"/site-packages/", "/dist-packages/"}) {
      if (size_t at = path.rfind(folder); !found && at != std::string::npos) {
        relative = std::string_view(path).substr(at + folder.size());
        found = true;
      }
    }
  }
  if (!found) {
    if (size_t at = path.rfind("/lib/python3"); at != std::string::npos) {
      size_t slash = path.find('/', at + 5);
      if (slash != std::string::npos) {
        relative = std::string_view(path).substr(slash + 1);
        found = library_folder = true;
      }
    }
  }
  // A relative path is the one the packer compiled the module under: its
  // path in the archive already.
  bool absolute = path.starts_with('/') || (path.size() > 1 && path[1] == ':');
  if (!found && !absolute) found = true;
  if (!found && !working_directory.empty() && path.size() > working_directory.size() + 1 &&
      path.starts_with(working_directory) && path[working_directory.size()] == '/') {
    relative = std::string_view(path).substr(working_directory.size() + 1);
    found = true;
  }
  if (!found) {
    size_t slash = path.rfind('/');
    relative = slash == std::string::npos ? std::string_view(path)
                                          : std::string_view(path).substr(slash + 1);
  }
  while (relative.starts_with("./")) relative.remove_prefix(2);
  std::string_view top = relative.substr(0, relative.find('/'));
  if (top.ends_with(".py")) top.remove_suffix(3);
  out.skipped =
      library_folder || relative == packer_boot_script || is_stdlib_module(top);
  out.text = scrub(relative) + ":" + scrub(function);
  return out;
}

// `  File "PATH", line N, in NAME` (NAME missing for a syntax error's
// location), also drawn inside an exception group's "| " and "+ ".
bool parse_frame(std::string_view line, std::string_view working_directory, frame* out) {
  size_t start = line.find_first_not_of(" |+");
  if (start == std::string_view::npos) return false;
  line.remove_prefix(start);
  if (!line.starts_with("File \"")) return false;
  line.remove_prefix(6);
  size_t quote = line.rfind("\", line ");
  if (quote == std::string_view::npos) return false;
  size_t in = line.find(", in ", quote);
  std::string_view function = in == std::string_view::npos ? "?" : line.substr(in + 5);
  *out = frame_of(std::string(line.substr(0, quote)), function, working_directory);
  return true;
}

bool is_traceback_start(std::string_view line) {
  size_t start = line.find_first_not_of(" |+");
  if (start == std::string_view::npos) return false;
  line.remove_prefix(start);
  return line == traceback_marker || line == group_traceback_marker;
}

// The innermost frames seen so far, newest last.
struct frame_window {
  std::array<std::string, signature_frames> frames;
  size_t count = 0;
  void add(const std::string& text) {
    frames[count % signature_frames] = text;
    ++count;
  }
  // " | inner | outer", innermost first.
  std::string signature_part() const {
    std::string out;
    for (size_t n = 0; n < signature_frames && n < count; ++n) {
      out += " | " + frames[(count - 1 - n) % signature_frames];
    }
    return out;
  }
};

void name_crash(crash_report* report, crash_kind kind, std::string type, std::string line,
                std::string signature) {
  report->kind = kind;
  report->crashed = true;
  report->exception_type = std::move(type);
  report->exception_line = std::move(line);
  report->signature = std::move(signature);
  report->signature_id = content_hash_hex(report->signature).substr(0, 16);
}

// The last line with anything on it.
std::string_view last_line(std::string_view log) {
  size_t end = log.size();
  for (uint64_t run : blank_runs) {
    while (end >= 8 && eight_bytes(log.data() + end - 8) == run) end -= 8;
  }
  while (end > 0 && (log[end - 1] == '\n' || log[end - 1] == '\r')) --end;
  size_t feed = end == 0 ? std::string_view::npos : log.rfind('\n', end - 1);
  size_t begin = feed == std::string_view::npos ? 0 : feed + 1;
  return log.substr(begin, end - begin);
}

}  // namespace

std::string_view crash_kind_name(crash_kind kind) {
  switch (kind) {
    case crash_kind::traceback: return "traceback";
    case crash_kind::unclosed: return "unclosed";
    case crash_kind::startup: return "startup";
    case crash_kind::none: break;
  }
  return "none";
}

crash_report find_crash(std::string_view log) {
  crash_report report;
  std::string_view working_directory, startup_failure;
  bool evaluated = false;
  // State of the copied standard error: the launcher copies it once, at
  // exit, so a later marker starts it again.
  bool in_stderr = false, in_traceback = false, have_exception = false;
  size_t first_traceback = 0, exception_end = 0;
  std::string_view exception;
  frame_window app_frames, all_frames;
  bool any_traceback = false;

  line_cursor cursor;
  cursor.text = log;
  while (cursor.advance()) {
    std::string_view line = cursor.line;
    if (std::optional<std::string_view> said = launcher_says(line)) {
      if (*said == protocol::stderr_line) {
        in_stderr = true;
        in_traceback = have_exception = any_traceback = false;
        app_frames = all_frames = {};
      } else {
        in_stderr = false;  // the launcher's own lines begin again
        if (!evaluated) {
          if (*said == protocol::evaluation_line) evaluated = true;
          else if (working_directory.empty() && said->starts_with(working_directory_line)) {
            working_directory = said->substr(working_directory_line.size());
            while (working_directory.size() > 1 && (working_directory.ends_with('/') ||
                                                    working_directory.ends_with('\\'))) {
              working_directory.remove_suffix(1);
            }
          } else if (startup_failure.empty()) {
            for (std::string_view failure : protocol::startup_failures) {
              if (*said == failure) startup_failure = failure;
            }
          }
        }
      }
      continue;
    }
    if (!in_stderr) continue;
    if (is_traceback_start(line)) {
      if (!any_traceback) first_traceback = cursor.begin;
      any_traceback = in_traceback = true;
      have_exception = false;
      app_frames = all_frames = {};
      continue;
    }
    if (!in_traceback) continue;
    frame parsed;
    if (parse_frame(line, working_directory, &parsed)) {
      all_frames.add(parsed.text);
      if (!parsed.skipped) app_frames.add(parsed.text);
    } else if (!line.empty() && line[0] != ' ' && line[0] != '\t' && line[0] != '|' &&
               line[0] != '+') {
      // The traceback's first line that is not indented: the exception.
      exception = line;
      exception_end = cursor.end;
      have_exception = true;
      in_traceback = false;
    }
  }

  if (have_exception) {
    std::string type = scrub(exception.substr(0, exception.find(':')));
    if (type != "SystemExit") {
      const frame_window& frames = app_frames.count > 0 ? app_frames : all_frames;
      name_crash(&report, crash_kind::traceback, type,
                 std::string(exception.substr(0, longest_exception_line)),
                 type + frames.signature_part());
      report.traceback_begin = first_traceback;
      report.traceback_end = exception_end;
      return report;
    }
  }
  if (!startup_failure.empty()) {
    name_crash(&report, crash_kind::startup, "StartupFailure", std::string(startup_failure),
               "start-up failed | " + std::string(startup_failure));
    return report;
  }
  std::string_view last = last_line(log);
  if (launcher_says(last) != protocol::closing_line) {
    name_crash(&report, crash_kind::unclosed, "EndedWithoutClosingLog", scrub(last),
               "ended without closing its log (killed by a signal, or a hard exit)");
  }
  return report;
}
