// Capture of the interpreter's standard error, copied into the run log at
// exit when the hosted application failed.
#pragma once
#include "platform/error_codes.h"
#include "platform/file.h"
#include "platform/signal_safe.h"

// The most of standard error that a report keeps: its first and its last bytes.
inline constexpr uint64_t kept_stderr_head = 64 * 1024;
inline constexpr uint64_t kept_stderr_tail = 256 * 1024;

class stderr_capture {
 public:
  stderr_capture() = default;
  stderr_capture(const stderr_capture&) = delete;
  stderr_capture& operator=(const stderr_capture&) = delete;
  ~stderr_capture() { close(); }

  // Sends the process's and the interpreter's standard error into a capture
  // made in `folder`: 0, 122 when the name cannot be made, the creation's
  // code, or 6 when the stream cannot be redirected (standard error then
  // stays where it was). When the original standard error is a terminal,
  // it shows what the capture receives as it is written.
  platform::error_code redirect(const char16_t* folder);

  // Whether standard error goes to the capture.
  bool capturing() const {
    return capture_.get() != platform::INVALID_FILE && status_ == platform::ERROR_SUCCESS;
  }

  // Copies everything captured into the run log, in the order written, and,
  // where no terminal showed it as written, to the original standard error:
  // 0, or the code of a failed read.
  platform::error_code drain();

  // In a fatal signal's handler: the stderr line, then the head and the tail
  // of what the capture holds, with a line for what lies between them; none
  // of it when the capture holds nothing.
  void write_kept(platform::signal_safe_writer& out) const;

  // At the very end of the interpreter: copies, after a drain, what the
  // capture received since (what the finalisation wrote, say) in the same
  // way, lets the terminal catch up, and closes the capture.
  void close();

 private:
  platform::error_code copy();

  platform::unique_file capture_;
  // The redirect's result.
  platform::error_code status_ = platform::ERROR_SUCCESS;
  // Whether a terminal shows standard error as it is written; otherwise the
  // copies into the log go to the original standard error as well.
  bool echoing_ = false;
  // Whether the drain ran: what reaches the capture later follows it.
  bool drained_ = false;
};
