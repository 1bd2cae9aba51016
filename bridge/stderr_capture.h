// Capture of the interpreter's standard error: copied to the original
// standard error as it is written, and kept, bounded, for the run log, into
// which a failed run's exit or a fatal signal's report copies it.
#pragma once
#include "platform/error_codes.h"
#include "platform/file.h"
#include "platform/signal_safe.h"

// The most of standard error that the log keeps: its first and its last
// bytes, with a line for what lies between them.
inline constexpr uint64_t kept_stderr_head = 64 * 1024;
inline constexpr uint64_t kept_stderr_tail = 256 * 1024;

class stderr_capture {
 public:
  stderr_capture() = default;
  stderr_capture(const stderr_capture&) = delete;
  stderr_capture& operator=(const stderr_capture&) = delete;
  ~stderr_capture() { close(); }

  // Sends the process's and the interpreter's standard error into a capture:
  // 0, 122 when the name cannot be made, the creation's code, or 6 when the
  // stream cannot be redirected (standard error then stays where it was).
  // The original standard error is given what the capture receives as it
  // is written.
  platform::error_code redirect();

  // Whether standard error goes to the capture.
  bool capturing() const {
    return capture_.get() != platform::INVALID_FILE && status_ == platform::ERROR_SUCCESS;
  }

  // Copies what the log keeps of the capture into the run log, in the order
  // written (and, where the copy to the original standard error could not
  // start, there too): 0, or the code of a failed read.
  platform::error_code drain();

  // In a fatal signal's handler: the stderr line, then what the log keeps of
  // the capture; none of it when the capture holds nothing.
  void write_kept(platform::signal_safe_writer& out) const;

  // At the very end of the interpreter: copies, after a drain, what the log
  // keeps of what the capture received since (what the finalisation wrote,
  // say) in the same way, lets the copy to the original standard error
  // catch up, and closes the capture.
  void close();

 private:
  // Writes what the log keeps of the capture from `from` to its end: its
  // head below kept_stderr_head, a line for what is left out, and its last
  // kept_stderr_tail bytes; a line break after text that ends without one.
  // Returns the end, or -1 when a read failed.
  int64_t copy_kept(uint64_t from, platform::signal_safe_writer& out, bool to_original) const;

  platform::unique_file capture_;
  // The redirect's result.
  platform::error_code status_ = platform::ERROR_SUCCESS;
  // Whether the copy to the original standard error runs.
  bool echoing_ = false;
  // Where the drain stopped, once it ran: what reaches the capture later
  // follows it.
  int64_t drained_to_ = -1;
};
