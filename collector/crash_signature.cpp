#include "collector/crash_signature.h"

#include <cctype>
#include <vector>

#include "collector/content_hash.h"

namespace {

constexpr std::string_view stderr_marker = "STUB:stub:Contents of python stderr:";
constexpr std::string_view traceback_marker = "Traceback (most recent call last):";
constexpr std::string_view group_traceback_marker =
    "Exception Group Traceback (most recent call last):";
constexpr std::string_view stub_prefix = "STUB:stub:";
constexpr size_t longest_part = 200;

struct line_view {
  std::string_view text;  // without its line end
  size_t begin, end;      // offsets in the log; end excludes the line end
};

std::vector<line_view> split_lines(std::string_view log, size_t from) {
  std::vector<line_view> lines;
  while (from < log.size()) {
    size_t next = log.find('\n', from);
    size_t stop = next == std::string_view::npos ? log.size() : next;
    size_t end = stop > from && log[stop - 1] == '\r' ? stop - 1 : stop;
    lines.push_back({log.substr(from, end - from), from, end});
    from = next == std::string_view::npos ? log.size() : next + 1;
  }
  return lines;
}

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

// `  File "PATH", line N, in NAME` (NAME missing for a syntax error's
// location): the file's base name and the function, without the folder,
// which differs between installs, and the line, which differs between builds.
bool parse_frame(std::string_view line, std::string* frame) {
  size_t start = line.find_first_not_of(" |+");
  if (start == std::string_view::npos) return false;
  line.remove_prefix(start);
  if (!line.starts_with("File \"")) return false;
  line.remove_prefix(6);
  size_t quote = line.rfind("\", line ");
  if (quote == std::string_view::npos) return false;
  std::string_view path = line.substr(0, quote);
  size_t slash = path.find_last_of("/\\");
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t in = line.find(", in ", quote);
  std::string_view function = in == std::string_view::npos ? "?" : line.substr(in + 5);
  *frame = scrub(base) + ":" + scrub(function);
  return true;
}

// A plain traceback, or an exception group's (drawn inside "| " and "+ ").
bool is_traceback_start(std::string_view line) {
  size_t start = line.find_first_not_of(" |+");
  if (start == std::string_view::npos) return false;
  line.remove_prefix(start);
  return line == traceback_marker || line == group_traceback_marker;
}

}  // namespace

crash_report find_crash(std::string_view log) {
  crash_report report;
  // The launcher copies standard error once, at exit: its last marker is
  // the one that counts.
  size_t marker = std::string_view::npos;
  for (size_t at = log.find(stderr_marker); at != std::string_view::npos;
       at = log.find(stderr_marker, at + 1)) {
    if (at == 0 || log[at - 1] == '\n') marker = at;
  }
  if (marker == std::string_view::npos) return report;

  std::vector<line_view> lines = split_lines(log, marker);
  // Standard error ends where the launcher's own lines begin again.
  size_t last = lines.size();
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].text.starts_with(stub_prefix)) {
      last = i;
      break;
    }
  }

  size_t first_traceback = 0, final_traceback = 0;
  for (size_t i = 1; i < last; ++i) {
    if (is_traceback_start(lines[i].text)) {
      if (first_traceback == 0) first_traceback = i;
      final_traceback = i;
    }
  }
  if (first_traceback == 0) return report;

  // The frames of the final traceback, outermost first, up to its first
  // line that is not indented: the exception.
  std::vector<std::string> frames;
  size_t exception = 0;
  for (size_t i = final_traceback + 1; i < last; ++i) {
    std::string frame;
    if (parse_frame(lines[i].text, &frame)) {
      frames.push_back(frame);
    } else if (!lines[i].text.empty() && lines[i].text[0] != ' ' && lines[i].text[0] != '\t' &&
               lines[i].text[0] != '|' && lines[i].text[0] != '+') {
      exception = i;
      break;
    }
  }
  if (exception == 0) return report;  // a report cut short: no exception line

  std::string_view line = lines[exception].text;
  size_t colon = line.find(':');
  std::string type = scrub(line.substr(0, colon));
  if (type == "SystemExit") return report;

  report.crashed = true;
  report.exception_type = type;
  report.exception_line = std::string(line);
  report.signature = type;
  for (size_t n = 0; n < signature_frames && n < frames.size(); ++n) {
    report.signature += " | " + frames[frames.size() - 1 - n];
  }
  report.signature_id = content_hash_hex(report.signature).substr(0, 16);
  report.traceback_begin = lines[first_traceback].begin;
  report.traceback_end = lines[exception].end;
  return report;
}
