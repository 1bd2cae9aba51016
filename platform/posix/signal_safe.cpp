/*
 * Text output, signal names and small file operations, done with system calls, fixed tables and
 * stack buffers, without heap or stdio. The writer's number and text methods produce characters
 * and hand them to bytes(), which gathers them in one fixed buffer and calls flush() only when it
 * is full, so the last text needs a flush of its own. The file operations tell failure by
 * INVALID_FILE or -1, with no error code.
 */
#include "platform/signal_safe.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

// The flush comes before the piece is measured, so there is room on every pass. With 10 bytes free
// and 15 to add, 10 are copied, the full buffer is flushed, then the last 5 go to its start.
signal_safe_writer& signal_safe_writer::bytes(const void* data, size_t size) {
  auto* at = static_cast<const char*>(data);
  while (size > 0) {
    if (used_ == sizeof buffer_) flush();
    size_t piece = sizeof buffer_ - used_ < size ? sizeof buffer_ - used_ : size;
    std::memcpy(buffer_ + used_, at, piece);
    used_ += piece;
    at += piece;
    size -= piece;
  }
  return *this;
}

signal_safe_writer& signal_safe_writer::text(const char* text) {
  return bytes(text, std::strlen(text));
}

signal_safe_writer& signal_safe_writer::decimal(int64_t value) {
  char digits[24];
  int at = sizeof digits;
  // Negated as unsigned, because the lowest int64_t has no positive counterpart: it gives 2^63
  // here without overflow.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do digits[--at] = static_cast<char>('0' + magnitude % 10);
  while ((magnitude /= 10) != 0);
  if (value < 0) digits[--at] = '-';
  return bytes(digits + at, sizeof digits - at);
}

// Digits are made from the lowest up, filling `out` from its end. `digits` is a least width, at
// most 16: 0x1f with 4 gives "001f", while a longer value is not cut.
signal_safe_writer& signal_safe_writer::hex(uint64_t value, int digits) {
  char out[16];
  int at = sizeof out;
  do {
    out[--at] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value != 0 || static_cast<int>(sizeof out) - at < digits);
  return bytes(out + at, sizeof out - at);
}

void signal_safe_writer::flush() {
  const char* at = buffer_;
  while (used_ > 0 && file_ != INVALID_FILE) {
    ssize_t n = write(static_cast<int>(file_), at, used_);
    if (n < 0 && errno == EINTR) continue;
    // The rest of the buffer is dropped on failure.
    if (n <= 0) break;
    at += n;
    used_ -= static_cast<size_t>(n);
  }
  // Emptied even when the write failed, since bytes() would otherwise find no room and loop
  // forever.
  used_ = 0;
}

const char* signal_name(int number) {
  switch (number) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGSYS: return "SIGSYS";
    case SIGTRAP: return "SIGTRAP";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    default: return "?";
  }
}

namespace {

struct code_name {
  int signal;  // 0: any signal
  int code;
  const char* name;
};

constexpr code_name code_names[] = {
    {SIGSEGV, SEGV_MAPERR, "SEGV_MAPERR"}, {SIGSEGV, SEGV_ACCERR, "SEGV_ACCERR"},
    {SIGSEGV, SEGV_BNDERR, "SEGV_BNDERR"}, {SIGSEGV, SEGV_PKUERR, "SEGV_PKUERR"},
    {SIGBUS, BUS_ADRALN, "BUS_ADRALN"},    {SIGBUS, BUS_ADRERR, "BUS_ADRERR"},
    {SIGBUS, BUS_OBJERR, "BUS_OBJERR"},    {SIGBUS, BUS_MCEERR_AR, "BUS_MCEERR_AR"},
    {SIGBUS, BUS_MCEERR_AO, "BUS_MCEERR_AO"}, {SIGILL, ILL_ILLOPC, "ILL_ILLOPC"},
    {SIGILL, ILL_ILLOPN, "ILL_ILLOPN"},    {SIGILL, ILL_ILLADR, "ILL_ILLADR"},
    {SIGILL, ILL_ILLTRP, "ILL_ILLTRP"},    {SIGILL, ILL_PRVOPC, "ILL_PRVOPC"},
    {SIGILL, ILL_PRVREG, "ILL_PRVREG"},    {SIGILL, ILL_COPROC, "ILL_COPROC"},
    {SIGILL, ILL_BADSTK, "ILL_BADSTK"},    {SIGFPE, FPE_INTDIV, "FPE_INTDIV"},
    {SIGFPE, FPE_INTOVF, "FPE_INTOVF"},    {SIGFPE, FPE_FLTDIV, "FPE_FLTDIV"},
    {SIGFPE, FPE_FLTOVF, "FPE_FLTOVF"},    {SIGFPE, FPE_FLTUND, "FPE_FLTUND"},
    {SIGFPE, FPE_FLTRES, "FPE_FLTRES"},    {SIGFPE, FPE_FLTINV, "FPE_FLTINV"},
    {SIGFPE, FPE_FLTSUB, "FPE_FLTSUB"},    {SIGTRAP, TRAP_BRKPT, "TRAP_BRKPT"},
    {SIGTRAP, TRAP_TRACE, "TRAP_TRACE"},   {SIGTRAP, TRAP_BRANCH, "TRAP_BRANCH"},
    {SIGTRAP, TRAP_HWBKPT, "TRAP_HWBKPT"}, {SIGSYS, 1, "SYS_SECCOMP"},
    {0, SI_USER, "SI_USER"},               {0, SI_KERNEL, "SI_KERNEL"},
    {0, SI_QUEUE, "SI_QUEUE"},             {0, SI_TIMER, "SI_TIMER"},
    {0, SI_MESGQ, "SI_MESGQ"},             {0, SI_ASYNCIO, "SI_ASYNCIO"},
    {0, SI_SIGIO, "SI_SIGIO"},             {0, SI_TKILL, "SI_TKILL"},
};

}  // namespace

const char* signal_code_name(int number, int code) {
  // The codes of one signal are positive; those of any sender are not,
  // but for the kernel's own.
  for (const code_name& entry : code_names) {
    // SI_KERNEL is positive, so it needs its own test. Code 1 depends on the signal, SEGV_MAPERR
    // or BUS_ADRALN, while SI_USER matches the rows with signal 0.
    bool general = code <= 0 || code == SI_KERNEL;
    if (entry.code == code && (general ? entry.signal == 0 : entry.signal == number))
      return entry.name;
  }
  return "?";
}

// A signal blocked at the raise, as in its own handler, stays pending until the unblocking at the
// end delivers it. The default action must be in place before either step.
void end_by_signal(int number) {
  struct sigaction plain = {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(number, &plain, nullptr);
  raise(number);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
}

// Never waits: a lock held elsewhere fails like a failed open. The lock lasts while the returned
// descriptor stays open, and the file itself remains afterwards.
file_handle take_lock_now(const char* path) {
  int fd = open(path, O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return INVALID_FILE;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return INVALID_FILE;
  }
  return fd;
}

// An existing file keeps its content, as nothing is truncated or written.
void mark_file_now(const char* path) {
  int fd = open(path, O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd >= 0) close(fd);
}

file_handle make_scratch_file() {
  int fd = memfd_create("launcher-scratch", MFD_CLOEXEC);
  return fd < 0 ? INVALID_FILE : fd;
}

// Leaves the file's position alone. The result may be less than `size`, and is 0 at the end of the
// file.
int64_t read_at_now(file_handle file, uint64_t offset, void* data, size_t size) {
  for (;;) {
    ssize_t n = pread(static_cast<int>(file), data, size, static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return n;
  }
}

int64_t file_size_now(file_handle file) {
  struct stat st;
  return fstat(static_cast<int>(file), &st) == 0 ? st.st_size : -1;
}

}  // namespace platform
