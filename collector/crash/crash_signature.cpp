#include "collector/crash/crash_signature.h"

#include <algorithm>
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
  // A traceback's frame names its function after ", in ", the fault
  // handler's after " in ".
  size_t in = line.find(", in ", quote), skip = 5;
  if (in == std::string_view::npos) {
    in = line.find(" in ", quote + 8);
    skip = 4;
  }
  std::string_view function = in == std::string_view::npos ? "?" : line.substr(in + skip);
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

// The first frames of a stack written innermost first (the fault
// handler's, the native walk's).
struct first_frames {
  std::array<std::string, signature_frames> frames;
  size_t count = 0;
  void add(std::string text) {
    if (count < signature_frames) frames[count++] = std::move(text);
  }
  std::string signature_part() const {
    std::string out;
    for (size_t n = 0; n < count; ++n) out += " | " + frames[n];
    return out;
  }
};

std::string signature_id_of(std::string_view signature) {
  return content_hash_hex(signature).substr(0, 16);
}

void name_crash(crash_report* report, crash_kind kind, std::string type, std::string line,
                std::string signature) {
  report->kind = kind;
  report->crashed = true;
  report->exception_type = std::move(type);
  report->exception_line = std::move(line);
  report->signature = std::move(signature);
  report->signature_id = signature_id_of(report->signature);
}

// Takes a forked child's "[pid N] " off a line; true when it had one.
bool take_forked_tag(std::string_view* line, std::string_view* tag) {
  constexpr std::string_view prefix = protocol::forked_tag;
  if (!line->starts_with(prefix)) return false;
  size_t close = line->find("] ", prefix.size());
  if (close == std::string_view::npos || close == prefix.size() ||
      line->substr(prefix.size(), close - prefix.size()).find_first_not_of("0123456789") !=
          std::string_view::npos) {
    return false;
  }
  *tag = line->substr(0, close + 2);
  line->remove_prefix(close + 2);
  return true;
}

bool is_unindented(std::string_view line) {
  return !line.empty() && line[0] != ' ' && line[0] != '\t' && line[0] != '|' && line[0] != '+';
}

// A traceback read a line at a time: its frames, then its exception line.
struct traceback_reader {
  bool reading = false;  // after a "Traceback" line, before its exception
  bool complete = false;
  size_t begin = 0, exception_end = 0;
  std::string_view exception;
  frame_window app_frames, all_frames;

  // True when the line started a traceback.
  bool take(std::string_view line, size_t line_begin, size_t line_end,
            std::string_view working_directory) {
    if (is_traceback_start(line)) {
      *this = {};
      reading = true;
      begin = line_begin;
      return true;
    }
    if (!reading) return false;
    frame parsed;
    if (parse_frame(line, working_directory, &parsed)) {
      all_frames.add(parsed.text);
      if (!parsed.skipped) app_frames.add(parsed.text);
    } else if (is_unindented(line)) {  // the traceback's first line that is not indented
      exception = line;
      exception_end = line_end;
      reading = false;
      complete = true;
    }
    return false;
  }
  std::string type() const { return scrub(exception.substr(0, exception.find(':'))); }
  std::string exception_line() const {
    return std::string(exception.substr(0, longest_exception_line));
  }
  // The exception type and the application's innermost frames, else any.
  std::string signature() const {
    return type() + (app_frames.count > 0 ? app_frames : all_frames).signature_part();
  }
};

// What introduces a traceback that Python's hooks print for an exception
// the run goes on after: a thread's, the unraisable hook's, a worker
// process's.
bool introduces_non_fatal(std::string_view line) {
  return line.starts_with("Exception in thread ") || line.starts_with("Exception ignored in") ||
         (line.starts_with("Process ") && line.ends_with(":"));
}

// One non-fatal error's report, between its marker and its end line.
struct error_block {
  std::string_view tag;  // the forked child's, or empty
  std::string_view marker;
  traceback_reader traceback;
};

// The errors of a log, grouped; bounded by errors_kept groups.
void count_error(const error_block& block, std::vector<error_report>* errors) {
  error_report error;
  if (block.traceback.complete) {
    error.exception_type = block.traceback.type();
    error.exception_line = block.traceback.exception_line();
    error.signature = block.traceback.signature();
  } else {  // a report without its exception: the marker says where
    error.exception_type = "NonFatalError";
    error.exception_line = scrub(block.marker);
    error.signature = "non-fatal error | " + error.exception_line;
  }
  error.signature_id = signature_id_of(error.signature);
  for (error_report& seen : *errors) {
    if (seen.signature_id == error.signature_id) {
      ++seen.count;
      seen.exception_line = error.exception_line;  // the latest
      return;
    }
  }
  if (errors->size() >= errors_kept) return;
  error.count = 1;
  errors->push_back(std::move(error));
}

// A native frame "  #0 MODULE+0xOFFSET SYMBOL+0xDELTA" (or without the
// symbol) as "MODULE:SYMBOL" ("MODULE:?"); false for any other line.
bool parse_native_frame(std::string_view line, std::string* out) {
  size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos || line[start] != '#') return false;
  line.remove_prefix(start + 1);
  size_t space = line.find(' ');
  if (space == 0 || space == std::string_view::npos ||
      line.substr(0, space).find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  line.remove_prefix(space + 1);
  auto without_offset = [](std::string_view part) {
    size_t plus = part.rfind("+0x");
    return plus == std::string_view::npos ? part : part.substr(0, plus);
  };
  size_t gap = line.find(' ');
  std::string_view module = without_offset(line.substr(0, gap));
  std::string_view symbol =
      gap == std::string_view::npos ? std::string_view() : without_offset(line.substr(gap + 1));
  if (module.empty()) return false;
  *out = scrub(module) + ":" + (symbol.empty() ? std::string("?") : scrub(symbol));
  return true;
}

// A fatal signal's report, read from its signal line on.
struct fatal_report {
  enum class part { signal, python, native, rest };
  bool found = false;
  part at = part::signal;
  bool current_thread = false;  // inside the crashing thread's Python stack
  std::string_view signal_line;  // after the launcher's prefix
  size_t begin = 0, end = 0;
  first_frames app_frames, python_frames, native_frames;

  void start(std::string_view line, size_t line_begin, size_t line_end) {
    found = true;
    signal_line = line;
    begin = line_begin;
    end = line_end;
  }
  // A line of the launcher's own within the report.
  void launcher_line(std::string_view said, size_t line_end) {
    if (said == protocol::python_stacks_line) at = part::python;
    else if (said == protocol::native_stack_line) at = part::native;
    else at = part::rest;  // the kept standard error, the end line
    if (at != part::rest) end = line_end;
    current_thread = false;
  }
  void line(std::string_view text, size_t line_end, std::string_view working_directory) {
    if (at == part::rest || at == part::signal) return;
    end = line_end;
    if (at == part::native) {
      std::string native;
      if (parse_native_frame(text, &native)) native_frames.add(std::move(native));
      return;
    }
    // The crashing thread's block; "Stack" when only that thread was written.
    if (text.starts_with("Current thread ") || text.starts_with("Stack (most recent call first)")) {
      current_thread = true;
      return;
    }
    frame parsed;
    if (!parse_frame(text, working_directory, &parsed)) {
      if (is_unindented(text)) current_thread = false;  // another thread's block
      return;
    }
    if (!current_thread) return;
    python_frames.add(parsed.text);
    if (!parsed.skipped) app_frames.add(parsed.text);
  }
  std::string signal() const {
    std::string_view name =
        signal_line.substr(std::string_view(protocol::fatal_signal_line).size());
    return scrub(name.substr(0, name.find(' ')));
  }
  // The signal, then the application's innermost frames on the crashing
  // thread, else its innermost native frames, else its Python frames.
  std::string signature() const {
    const std::string name = signal();
    if (app_frames.count > 0) return name + app_frames.signature_part();
    if (native_frames.count > 0) return name + native_frames.signature_part();
    return name + python_frames.signature_part();
  }
};

}  // namespace

std::string_view crash_kind_name(crash_kind kind) {
  switch (kind) {
    case crash_kind::traceback: return "traceback";
    case crash_kind::unclosed: return "unclosed";
    case crash_kind::startup: return "startup";
    case crash_kind::native: return "native";
    case crash_kind::none: break;
  }
  return "none";
}

crash_report find_crash(std::string_view log) {
  crash_report report;
  std::string_view working_directory, startup_failure, terminated, last_own;
  bool evaluated = false;
  // State of the copied standard error: the launcher copies it once, at
  // exit, so a later marker starts it again. The run's end is the last
  // traceback that completed there, unless a hook's report introduced it.
  bool in_stderr = false, non_fatal_traceback = false, chain_started = false;
  std::string_view previous;
  size_t chain_begin = 0;
  traceback_reader reading, ending;
  fatal_report fatal;
  std::vector<error_block> open_errors;  // one per process writing a report
  auto open_error = [&](std::string_view tag) {
    return std::ranges::find(open_errors, tag, &error_block::tag);
  };

  line_cursor cursor;
  cursor.text = log;
  while (cursor.advance()) {
    std::string_view line = cursor.line, tag;
    bool forked = take_forked_tag(&line, &tag);
    std::optional<std::string_view> said = launcher_says(line);
    // A non-fatal error's report, the run's whichever process wrote it. Any
    // other line of the launcher's (a fatal signal's report, the exit) cuts
    // it short and is read as ever.
    if (auto block = open_error(tag); block != open_errors.end()) {
      if (!said) {
        block->traceback.take(line, cursor.begin, cursor.end, working_directory);
        continue;
      }
      count_error(*block, &report.errors);
      open_errors.erase(block);
      if (said == protocol::error_end_line) continue;
    }
    if (said && said->starts_with(protocol::error_line)) {
      if (open_errors.size() < 8) open_errors.push_back({tag, *said, {}});
      continue;
    }
    if (forked) continue;  // a child's own lines are not the run's
    last_own = line;
    if (said) {
      if (said->starts_with(protocol::terminated_line) && terminated.empty()) terminated = *said;
      if (said->starts_with(protocol::fatal_signal_line) && !fatal.found) {
        fatal.start(*said, cursor.begin, cursor.end);
      } else if (fatal.found) {
        fatal.launcher_line(*said, cursor.end);
      }
      if (*said == protocol::stderr_line) {
        in_stderr = true;
        reading = ending = {};
        chain_started = false;
        previous = {};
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
    if (fatal.found) fatal.line(line, cursor.end, working_directory);
    if (!in_stderr) continue;
    if (reading.take(line, cursor.begin, cursor.end, working_directory)) {
      non_fatal_traceback = introduces_non_fatal(previous);
      if (!non_fatal_traceback && !chain_started) {
        chain_started = true;
        chain_begin = cursor.begin;
      }
    } else if (reading.complete) {
      if (!non_fatal_traceback) {
        ending = reading;
        ending.begin = chain_begin;
      }
      reading.complete = false;
    }
    previous = line;
  }
  // A report cut by the end of the log counts with what it holds.
  for (const error_block& block : open_errors) count_error(block, &report.errors);

  if (!terminated.empty()) {
    report.terminated = true;
    std::string_view name = terminated.substr(std::string_view(protocol::terminated_line).size());
    report.exception_type = scrub(name.substr(0, name.find(' ')));
    report.exception_line = scrub(terminated);
    return report;
  }
  if (fatal.found) {
    name_crash(&report, crash_kind::native, fatal.signal(),
               std::string(fatal.signal_line.substr(0, longest_exception_line)),
               fatal.signature());
    report.traceback_begin = fatal.begin;
    report.traceback_end = fatal.end;
    return report;
  }
  if (ending.complete) {
    std::string type = ending.type();
    if (type != "SystemExit") {
      name_crash(&report, crash_kind::traceback, type, ending.exception_line(),
                 ending.signature());
      report.traceback_begin = ending.begin;
      report.traceback_end = ending.exception_end;
      return report;
    }
  }
  if (!startup_failure.empty()) {
    name_crash(&report, crash_kind::startup, "StartupFailure", std::string(startup_failure),
               "start-up failed | " + std::string(startup_failure));
    return report;
  }
  if (launcher_says(last_own) != protocol::closing_line) {
    name_crash(&report, crash_kind::unclosed, "EndedWithoutClosingLog", scrub(last_own),
               "ended without closing its log (killed by a signal, or a hard exit)");
  }
  return report;
}

int64_t error_reports(const crash_report& report) {
  int64_t reports = 0;
  for (const error_report& error : report.errors) reports += error.count;
  return reports;
}
