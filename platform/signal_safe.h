// What a handler of a fatal signal may do: only calls that are safe in a
// signal handler, no allocation, no lock. Everything it needs of memory or
// names is made ready before the signal comes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/file.h"

namespace platform {

// Text into a descriptor through a buffer of its own; written as it fills
// and by flush(). A write that fails drops the text: nothing is retried.
class signal_safe_writer {
 public:
  explicit signal_safe_writer(file_handle file) : file_(file) {}
  signal_safe_writer(const signal_safe_writer&) = delete;
  signal_safe_writer& operator=(const signal_safe_writer&) = delete;
  ~signal_safe_writer() { flush(); }

  signal_safe_writer& text(const char* text);
  signal_safe_writer& bytes(const void* data, size_t size);
  signal_safe_writer& decimal(int64_t value);
  // At least `digits` digits, lower case, no prefix.
  signal_safe_writer& hex(uint64_t value, int digits = 1);
  void flush();

  file_handle file() const { return file_; }

 private:
  file_handle file_;
  char buffer_[1024];
  size_t used_ = 0;
};

// The name of a signal ("SIGSEGV"), or "?" for one this does not know.
const char* signal_name(int number);

// The name of a signal's si_code ("SEGV_MAPERR", "SI_TKILL"), or "?".
const char* signal_code_name(int number, int code);

// Ends the process by the default action of signal `number` (the exit
// status and any core dump as that signal gives them): the signal's action
// goes back to the default, and the signal is raised and let through. In a
// handler of that very signal the process ends as the handler returns.
void end_by_signal(int number);

// Takes the lock file at `path` (in the system's encoding) without waiting:
// its handle, or INVALID_FILE when another process holds it or it cannot
// be opened.
file_handle take_lock_now(const char* path);

// Makes the file at `path` exist.
void mark_file_now(const char* path);

// A file in memory for a handler to write into and read back: made ahead.
file_handle make_scratch_file();

// Reads up to `size` bytes at `offset` of `file`: how many, 0 at its end,
// -1 on failure. Moves no position.
int64_t read_at_now(file_handle file, uint64_t offset, void* data, size_t size);

// The size of `file`, or -1.
int64_t file_size_now(file_handle file);

}  // namespace platform
