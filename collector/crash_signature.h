// Whether a run crashed, and a signature that groups the same crash across
// machines, installs and builds: the exception type and the innermost
// frames, with the parts that vary from one run to the next taken out.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

struct crash_report {
  bool crashed = false;
  std::string exception_type;  // e.g. "ValueError"
  std::string exception_line;  // the traceback's last line, as written
  std::string signature;       // e.g. "ValueError | app.py:inner | app.py:main"
  std::string signature_id;    // 16 hex digits naming the signature
  // Byte range of the traceback (from its first "Traceback" line through the
  // final exception line) in the log, for showing it apart.
  size_t traceback_begin = 0, traceback_end = 0;
};

// The frames that a signature keeps, innermost first.
inline constexpr size_t signature_frames = 3;

// Looks for a traceback in the standard-error text that the launcher copies
// into the log under "STUB:stub:Contents of python stderr:". A traceback
// that ends in SystemExit is a deliberate exit, not a crash.
crash_report find_crash(std::string_view log);
