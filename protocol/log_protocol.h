// What the launcher and the collector must agree on byte for byte: the
// upload frame and its bounds, the run's name sent with each upload, and the
// launcher's lines from which the collector reads how a run ended. Constants
// only; each program has its own code over them, so that neither links the
// other.
#pragma once
#include <cstdint>
#include <string_view>

namespace protocol {

// The upload frame: this marker byte, the text's length as a big-endian
// 32-bit number, then the text compressed with LZO1X-1.
inline constexpr uint8_t frame_marker = 0xF0;
inline constexpr uint32_t frame_header_size = 5;

// LZO1X's worst case for n bytes of input: n + n/16 + 64 + 3.
inline constexpr uint64_t compressed_bound(uint32_t n) { return uint64_t{n} + n / 16 + 67; }

// The longest frame of a text of n bytes. In 64 bits: near 4 GiB the 32-bit
// sum would wrap to a small number.
inline constexpr uint64_t frame_bound(uint32_t n) { return frame_header_size + compressed_bound(n); }

// The most of one log that an upload carries (256 MiB): a larger log is sent
// as its head and its tail within this bound, with a line between them.
inline constexpr uint32_t send_bound = 256u << 20;

// The header that names the run a log belongs to, and the name's shape: the
// run's opening time in UTC, '0' standing for a digit, the last field the
// millisecond in six digits (000000 to 000999). The date must exist and the
// time of day be a real one.
inline constexpr char run_name_header[] = "X-Log-Name";
inline constexpr char run_name_shape[] = "0000-00-00_00.00.00.000000.log";

// The header by which an upload tells how many pending logs the launcher
// dropped unsent, to keep its queue within its bounds, since the last upload
// that told it was delivered.
inline constexpr char dropped_logs_header[] = "X-Logs-Dropped";
inline constexpr int largest_millisecond = 999;

// The collector's word on an upload, in headers of its answer that no portal
// or proxy sends. A 200 for a log it has (stored now or before) names the
// SHA-256 of the request's body as received: the prefix, then 64 lower-case
// hex digits. A final refusal (a 4xx that the same upload would get again)
// names its reason in a short token. Only these let the launcher drop a log.
inline constexpr char stored_header[] = "X-Log-Stored";
inline constexpr char stored_digest_prefix[] = "sha256=";
inline constexpr char refused_header[] = "X-Log-Refused";

// A product's upload key, when it has one, and the product it is for: the
// product name of the log's header, every byte outside printable ASCII and
// '%' itself written %XX (upper-case hex). Without a key neither is sent. A
// collector that checks keys refuses an upload without a key listed for
// that product, or whose log is of another product, with a 401 marked so;
// the launcher keeps such a log, as a new key may pass.
inline constexpr char upload_key_header[] = "X-Upload-Key";
inline constexpr char product_header[] = "X-Log-Product";
inline constexpr char refused_key_token[] = "upload-key";

// How the body of the collector's 200 begins: a log stored now, and a log
// it already had. Collectors from before the headers are known by these.
inline constexpr char stored_body[] = "stored as log ";
inline constexpr char repeat_body[] = "already stored as log ";

// Every line of the launcher's own begins so.
inline constexpr char line_prefix[] = "STUB:stub:";

// A line of a process forked from the run's (without exec), which writes
// into the run's log, begins with this tag, the child's process id in
// decimal and the tag's end, before the line's usual text:
// "[pid 4242] STUB:stub:...". A tagged line is never the run's own end.
inline constexpr char forked_tag[] = "[pid ";
inline constexpr char forked_tag_end[] = "] ";

// The launcher's lines, after the prefix, that the collector keys on (and
// the launcher's sweep, which tells a run that ended cleanly from the end of
// its log: the exit's first line, then an error report or none, then the
// closing line).
inline constexpr char working_directory_line[] = "Setting working directory to: ";
inline constexpr char evaluation_line[] = "Calling EvalCode";
inline constexpr char exit_line[] = "Cleaning up";
inline constexpr char stderr_line[] = "Contents of python stderr:";
inline constexpr char closing_line[] = "Closing log";

// The line, after the prefix, by which a run tells why the previous
// delivery of the folder's logs failed (once), the reason following it.
inline constexpr char undelivered_line[] = "Logs were not delivered: ";

// A fatal signal's report, in this order, nothing after it: the signal line
// ("Fatal signal SIGSEGV (11), code 1 (SEGV_MAPERR), address 0x..."), the
// Python stacks of every thread as the interpreter's fault handler writes
// them, the crashing thread's native frames innermost first
// ("  #0 MODULE+0xOFFSET SYMBOL+0xDELTA"), the kept standard error under
// stderr_line, the end line. A report without its end line was cut.
inline constexpr char fatal_signal_line[] = "Fatal signal ";
inline constexpr char python_stacks_line[] = "Python stacks:";
inline constexpr char native_stack_line[] = "Native stack:";
inline constexpr char fatal_report_end_line[] = "End of fatal signal report";

// An end by a signal that is not a crash ("Terminated by signal SIGTERM
// (15)"; SIGHUP, SIGINT), before the exit's usual lines.
inline constexpr char terminated_line[] = "Terminated by signal ";

// A non-fatal error's report ("Non-fatal error in thread NAME", "... in
// unraisable hook", "... in worker process NAME (pid N)"), then the lines as
// Python formats them, then the end line; any number per log.
inline constexpr char error_line[] = "Non-fatal error in ";
inline constexpr char error_end_line[] = "End of non-fatal error";

// The lines of a run that failed before the application ran.
inline constexpr char working_directory_failure[] = "Failed to set current working directory";
inline constexpr char boot_script_size_failure[] = "Failed to get length of boot script resource";
inline constexpr char boot_script_load_failure[] = "Failed to load boot script resource";
inline constexpr char configure_failure[] = "Failed to configure python interpreter";
inline constexpr char initialize_failure[] = "Failed to initialize python interpreter";
inline constexpr char boot_script_short[] = "Boot script is shorter than its header";
inline constexpr char boot_script_unmarshal_failure[] = "Failed to unmarshal boot script";
inline constexpr char boot_script_not_code[] = "Boot script is not a code object";
inline constexpr char main_dictionary_failure[] = "Failed to get __main__ dictionary";

inline constexpr std::string_view startup_failures[] = {
    working_directory_failure, boot_script_size_failure,  boot_script_load_failure,
    configure_failure,         initialize_failure,        boot_script_short,
    boot_script_unmarshal_failure, boot_script_not_code, main_dictionary_failure,
};

}  // namespace protocol
