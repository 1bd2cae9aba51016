// Whether a run crashed, how, and a signature that groups the same crash
// across machines, installs and builds: for a traceback, the exception type
// and the innermost frames of the application's own code, with the parts
// that vary from one run to the next taken out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Stored as numbers: never renumber.
enum class crash_kind : int64_t {
  none = 0,
  traceback = 1,  // an exception other than SystemExit ended the application
  unclosed = 2,   // the log ends without the exit's closing line: a signal or a hard kill
  startup = 3,    // the launcher recorded a start-up failure
};

// "traceback", "unclosed", "startup", or "none", as the API names them.
std::string_view crash_kind_name(crash_kind kind);

struct crash_report {
  crash_kind kind = crash_kind::none;
  bool crashed = false;        // kind != none
  std::string exception_type;  // e.g. "ValueError", or the name of the kind
  std::string exception_line;  // the traceback's last line, or the line that tells
  std::string signature;       // e.g. "ValueError | tally/report.py:monthly"
  std::string signature_id;    // 16 hex digits naming the signature
  // Byte range of the traceback (from its first "Traceback" line through the
  // final exception line) in the log, for showing it apart; empty without one.
  size_t traceback_begin = 0, traceback_end = 0;
};

// The frames that a signature keeps, innermost first.
inline constexpr size_t signature_frames = 3;

// Reads the log once, front to back, in time proportional to its bytes and
// memory bounded by a few frames. A traceback is looked for in the
// standard-error text that the launcher copies into the log under its
// protocol::stderr_line (one ending in SystemExit is a deliberate exit); a
// start-up failure is one of the protocol's startup_failures before its
// evaluation_line; a log that does not end in its closing_line was not
// closed.
crash_report find_crash(std::string_view log);
