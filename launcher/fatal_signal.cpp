// The handler calls only what a signal handler may: it writes through a
// buffer of its own, reads files by position, takes no lock and allocates
// nothing. The interpreter's fault handler writes the Python stacks (it is
// made for this); the native stack is walked by the unwind tables. A fault
// inside the handler ends the process by the default action at once: the
// handler runs with every fatal signal blocked, and a fault of a blocked
// signal is the kernel's to end the process with, whatever was written
// staying written. The walk alone takes its own faults back (a corrupted
// stack ends the walk, not the report).
#include "launcher/fatal_signal.h"

#include <Python.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/native_stack.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/signal_safe.h"
#include "platform/signal_stack.h"
#include "platform/utf.h"
#include "process/exit_state.h"
#include "protocol/log_protocol.h"
#include "runlog/log_writer.h"

// The interpreter's own, exported but declared only among its internal
// headers: every thread's Python stack to a descriptor, safe in a handler.
extern "C" const char* _Py_DumpTracebackThreads(int fd, PyInterpreterState* interp,
                                                PyThreadState* current_tstate);

namespace {

constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP};

run_state* reporting = nullptr;
// Where the interpreter writes the stacks, to be read back as the log's lines.
platform::file_handle scratch = platform::INVALID_FILE;
// The thread that is writing the report: 0 until one is.
std::atomic<long> reporter{0};

long thread_id() { return syscall(SYS_gettid); }

bool has_address(int number, int code) {
  return code > 0 && code != SI_KERNEL &&
         (number == SIGSEGV || number == SIGBUS || number == SIGILL || number == SIGFPE ||
          number == SIGTRAP);
}

// One of the launcher's lines, tagged in a forked child.
platform::signal_safe_writer& begin_line(platform::signal_safe_writer& out) {
  return out.text(log_line_tag()).text(protocol::line_prefix);
}

// What the interpreter writes, its lines ended as the log's are.
void write_python_stacks(platform::signal_safe_writer& out) {
  const int64_t start = platform::file_size_now(scratch);
  const char* error = nullptr;
  if (start >= 0)
    error = _Py_DumpTracebackThreads(static_cast<int>(scratch), nullptr,
                                     PyGILState_GetThisThreadState());
  char chunk[2048];
  int64_t n;
  for (uint64_t at = start < 0 ? 0 : static_cast<uint64_t>(start);
       start >= 0 && (n = platform::read_at_now(scratch, at, chunk, sizeof chunk)) > 0;
       at += static_cast<uint64_t>(n)) {
    for (int64_t i = 0; i < n; ++i) {
      if (chunk[i] == '\n')
        out.text("\r\n");
      else
        out.bytes(&chunk[i], 1);
    }
  }
  if (error != nullptr) out.text(error).text("\r\n");
}

void write_report(run_state& run, int number, const siginfo_t* info, const void* context) {
  const platform::file_handle log = log_target();
  if (log == platform::INVALID_FILE) return;
  platform::signal_safe_writer out(log);
  const uint64_t address =
      has_address(number, info->si_code) ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
  begin_line(out).text(protocol::fatal_signal_line).text(platform::signal_name(number)).text(" (")
      .decimal(number).text("), code ").decimal(info->si_code).text(" (")
      .text(platform::signal_code_name(number, info->si_code)).text("), address 0x")
      .hex(address, 16).text("\r\n");
  begin_line(out).text(protocol::python_stacks_line).text("\r\n");
  out.flush();
  write_python_stacks(out);
  begin_line(out).text(protocol::native_stack_line).text("\r\n");
  out.flush();
  platform::write_native_stack(out, context);
  run.capture.write_kept(out);
  begin_line(out).text(protocol::fatal_report_end_line).text("\r\n");
  out.flush();
  // The log is closed for the sender: its lock goes with its descriptor.
  write_log_to(platform::INVALID_FILE);
  platform::flush_file(log);
  platform::close_file(log);
}

void on_fatal_signal(int number, siginfo_t* info, void* context) {
  const long self = thread_id();
  if (reporter.load() == self) {
    // A fault of the walk's own reading goes back to the walk; any other
    // fault of the handler ends the process as it stands.
    platform::native_stack_fault();
    platform::end_by_signal(number);
    return;
  }
  long none = 0;
  if (!reporter.compare_exchange_strong(none, self)) {
    // Another thread is reporting its own: it ends the process.
    for (;;) pause();
  }
  run_state& run = *reporting;
  write_report(run, number, info, context);
  const log_retention retention = exit_log_retention();
  if (run.sweep_at_exit && retention.upload && platform::process_id() != 1)
    run.sender.start_from_handler(retention.keep);
  platform::end_by_signal(number);
}

}  // namespace

void install_fatal_signal_handler(run_state& run) {
  reporting = &run;
  scratch = platform::make_scratch_file();
  const std::string exe = platform::path_to_system(run.process.exe_path);
  platform::prepare_native_stack(exe.c_str());
  platform::give_thread_signal_stack();
  struct sigaction action = {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int number : fatal_signals) sigaddset(&action.sa_mask, number);
  for (int number : fatal_signals) sigaction(number, &action, nullptr);
}
