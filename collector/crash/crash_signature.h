// Whether a run crashed, how, and a signature that groups the same crash
// across machines, installs and builds: for a traceback, the exception type
// and the innermost frames of the application's own code, with the parts
// that vary from one run to the next taken out; for a fatal signal, the
// signal and the innermost frames of the crashing thread. Also the run's
// non-fatal errors, grouped the same way, and an end by a signal that is
// not a crash.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Stored as numbers: never renumber.
enum class crash_kind : int64_t {
  none = 0,
  traceback = 1,  // an exception other than SystemExit ended the application
  unclosed = 2,   // the log ends without the exit's closing line: a signal or a hard kill
  startup = 3,    // the launcher recorded a start-up failure
  native = 4,     // the launcher reported a fatal signal
};

// "traceback", "unclosed", "startup", "native", or "none", as the API names
// them.
std::string_view crash_kind_name(crash_kind kind);

// The non-fatal errors of one group in a log: a thread's, the unraisable
// hook's or a worker process's exception, after which the run went on.
struct error_report {
  std::string exception_type, exception_line, signature, signature_id;  // as a crash's
  int64_t count = 0;  // the reports of this group in the log
};

// The distinct groups of errors that one log's facts keep; the reports of
// any further group are not counted.
inline constexpr size_t errors_kept = 64;

struct crash_report {
  crash_kind kind = crash_kind::none;
  bool crashed = false;        // kind != none
  std::string exception_type;  // e.g. "ValueError", or the name of the kind
  std::string exception_line;  // the traceback's last line, or the line that tells
  std::string signature;       // e.g. "ValueError | tally/report.py:monthly"
  std::string signature_id;    // 16 hex digits naming the signature
  // Byte range of the traceback (from its first "Traceback" line through the
  // final exception line), or of a fatal signal's report (from its signal
  // line through its native frames), in the log, for showing it apart;
  // empty without one.
  size_t traceback_begin = 0, traceback_end = 0;
  // Ended by SIGTERM, SIGHUP or Ctrl-C: not a crash (kind none), whatever
  // else the log holds; exception_type names the signal, exception_line is
  // the launcher's line.
  bool terminated = false;
  std::vector<error_report> errors;  // first seen first, at most errors_kept
};

// The frames that a signature keeps, innermost first.
inline constexpr size_t signature_frames = 3;

// Reads the log once, front to back, in time proportional to its bytes and
// memory bounded by a few frames for each group of errors. A run with the
// launcher's terminated_line was ended from outside; else one with its
// fatal_signal_line died of that signal; else a traceback is looked for in
// the standard-error text that the launcher copies into the log under its
// protocol::stderr_line (one ending in SystemExit is a deliberate exit, one
// that a thread's or the unraisable hook's report introduces is not the
// run's end); a start-up failure is one of the protocol's startup_failures
// before its evaluation_line; a log that does not end in its closing_line
// was not closed. A forked child's lines (protocol::forked_tag) never make
// the run's end; its non-fatal errors are the run's.
crash_report find_crash(std::string_view log);

// The non-fatal errors' reports of a log, over its groups.
int64_t error_reports(const crash_report& report);
