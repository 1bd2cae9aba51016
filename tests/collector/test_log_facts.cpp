// What the collector reads from a log: the run header's facts, and whether
// and how the run crashed.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collector/crash/crash_signature.h"
#include "collector/intake/run_header.h"
#include "protocol/log_protocol.h"

namespace {

const std::string header =
    "META:stub:version = 1.2.0.5\r\n"
    "META:stub:product = Kestrune\r\n"
    "META:stub:major_version = 6\r\n"
    "META:stub:minor_version = 1\r\n"
    "META:stub:product_type = 1\r\n"
    "META:stub:suite_mask = 256\r\n"
    "META:stub:bitness = 64\r\n"
    "STUB:stub:Setting working directory to: /opt/kestrune\r\n";

TEST(CollectorRunHeader, ReadsTheSevenFacts) {
  run_header facts = parse_run_header(header + "Kestrune is running.\r\n");
  EXPECT_EQ(facts.version, "1.2.0.5");
  EXPECT_EQ(facts.product, "Kestrune");
  EXPECT_EQ(facts.major_version, 6);
  EXPECT_EQ(facts.minor_version, 1);
  EXPECT_EQ(facts.product_type, 1);
  EXPECT_EQ(facts.suite_mask, 256);
  EXPECT_EQ(facts.bitness, 64);
}

TEST(CollectorRunHeader, FailureLinesInPlaceOfTheSystemFacts) {
  run_header facts = parse_run_header(
      "META:stub:version = 2.0\r\nMETA:stub:product = K\xC3\xA9strune\r\n"
      "STUB:stub:Failed to get OSVERIONINFO\r\n"
      "STUB:stub:Kernel32 doesn't have GetNativeSystemInfo, using GetSystemInfo instead\r\n"
      "META:stub:bitness = 32\r\n");
  EXPECT_EQ(facts.product, "K\xC3\xA9strune");
  EXPECT_FALSE(facts.major_version || facts.minor_version || facts.product_type ||
               facts.suite_mask);
  EXPECT_EQ(facts.bitness, 32);
}

TEST(CollectorRunHeader, ValuesOutOfRangeOrNotNumbersAreUnknown) {
  run_header facts = parse_run_header(
      "META:stub:version = 1\nMETA:stub:major_version = -1\nMETA:stub:minor_version = x1\n"
      "META:stub:product_type = 256\nMETA:stub:suite_mask = 65535\nMETA:stub:bitness = 48\n");
  EXPECT_EQ(facts.major_version, -1);
  EXPECT_FALSE(facts.minor_version);
  EXPECT_FALSE(facts.product_type);
  EXPECT_EQ(facts.suite_mask, 65535);
  EXPECT_FALSE(facts.bitness);
  EXPECT_FALSE(parse_run_header("META:stub:version = " + std::string(257, '9') + "\n").version);
}

TEST(CollectorRunHeader, LinesAfterTheHeaderCannotPoseAsFacts) {
  // A log whose header was cut short, and the hosted application then
  // writing header-like lines of its own.
  run_header facts = parse_run_header(
      "META:stub:version = 1.2.0.5\r\nhello\r\nMETA:stub:product = Fake\r\n");
  EXPECT_EQ(facts.version, "1.2.0.5");
  EXPECT_FALSE(facts.product);
  facts = parse_run_header(header + "META:stub:version = 9.9\r\n");
  EXPECT_EQ(facts.version, "1.2.0.5");
}

// The machine's context follows the bitness; a product may leave it out,
// and a line of the application's cannot pose as it.
TEST(CollectorRunHeader, ReadsTheMachineContextRightAfterTheBitness) {
  const std::string context =
      "META:stub:distribution = Debian GNU/Linux 12 (bookworm)\r\nMETA:stub:libc = glibc 2.36\r\n"
      "META:stub:processor = AMD EPYC 7B13\r\nMETA:stub:processors = 15\r\n"
      "META:stub:memory_mib = 23000\r\nMETA:stub:locale = C.UTF-8\r\n";
  std::string log = header;
  log.insert(log.find("STUB:stub:Setting"), context);
  run_header facts = parse_run_header(log);
  EXPECT_EQ(facts.bitness, 64);
  EXPECT_EQ(facts.distribution, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(facts.libc, "glibc 2.36");
  EXPECT_EQ(facts.processor, "AMD EPYC 7B13");
  EXPECT_EQ(facts.processors, 15);
  EXPECT_EQ(facts.memory_mib, 23000);
  EXPECT_EQ(facts.locale, "C.UTF-8");

  facts = parse_run_header(header + context);  // after the launcher's next line
  EXPECT_FALSE(facts.distribution || facts.libc || facts.processors || facts.locale);
  facts = parse_run_header("META:stub:bitness = 64\nMETA:stub:processors = 0\n"
                           "META:stub:distribution = " + std::string(201, 'd') +
                           "\nMETA:stub:libc = " + std::string(200, 'c') + "\n");
  EXPECT_FALSE(facts.processors);
  EXPECT_FALSE(facts.distribution);
  EXPECT_EQ(facts.libc, std::string(200, 'c'));
}

// A crashed run's log: the header, the launcher's lines, then standard error
// as the launcher copies it, then the exit handler's lines.
std::string crashed_log(const std::string& folder, const std::string& type, int line,
                        const std::string& inner = "inner") {
  return header +
         "STUB:stub:EvalCode exited abnormally\r\n"
         "STUB:stub:Reading stack trace from stderr\r\n"
         "STUB:stub:Contents of python stderr:\r\n"
         "DeprecationWarning: something old\r\n"
         "Traceback (most recent call last):\r\n"
         "  File \"<string>\", line 8, in <module>\r\n"
         "  File \"" + folder + "outer_application.py\", line " + std::to_string(line) +
         ", in main\r\n"
         "    run()\r\n"
         "  File \"" + folder + "worker.py\", line " + std::to_string(line + 40) + ", in " + inner +
         "\r\n"
         "    return table[key]\r\n"
         "           ~~~~~^^^^^\r\n" +
         type + ": <Worker object at 0x7f3a1c2b9d60> has no key 'k'\r\n"
         "STUB:stub:Cleaning up\r\n"
         "STUB:stub:Finalizing\r\n"
         "STUB:stub:Closing log\r\n";
}

TEST(CollectorCrashSignature, SameCrashFromAnotherInstallAndBuildGroupsTogether) {
  crash_report here =
      find_crash(crashed_log("/home/ana/kestrune/lib.dll/kestrune/", "KeyError", 5));
  crash_report there =
      find_crash(crashed_log("C:\\Program Files\\Kestrune\\lib.dll\\kestrune\\", "KeyError", 17));
  ASSERT_TRUE(here.crashed);
  EXPECT_EQ(here.exception_type, "KeyError");
  EXPECT_EQ(here.kind, crash_kind::traceback);
  // Paths inside the archive, the same on every machine.
  EXPECT_EQ(here.signature,
            "KeyError | kestrune/worker.py:inner | kestrune/outer_application.py:main | "
            "<string>:<module>");
  EXPECT_EQ(here.signature, there.signature);
  EXPECT_EQ(here.signature_id, there.signature_id);
  EXPECT_EQ(here.signature_id.size(), 16u);
}

TEST(CollectorCrashSignature, AnotherExceptionOrPlaceIsAnotherGroup) {
  crash_report key = find_crash(crashed_log("/a/", "KeyError", 5));
  crash_report value = find_crash(crashed_log("/a/", "ValueError", 5));
  crash_report elsewhere = find_crash(crashed_log("/a/", "KeyError", 5, "lookup"));
  EXPECT_NE(key.signature_id, value.signature_id);
  EXPECT_NE(key.signature_id, elsewhere.signature_id);
}

TEST(CollectorCrashSignature, OnlyTheInnermostFramesCount) {
  auto log = [](const std::string& outer) {
    return "STUB:stub:Contents of python stderr:\r\nTraceback (most recent call last):\r\n"
           "  File \"a.py\", line 1, in " + outer + "\r\n  File \"a.py\", line 2, in f1\r\n"
           "  File \"a.py\", line 3, in f2\r\n  File \"a.py\", line 4, in f3\r\n"
           "OSError: [Errno 28] No space left on device\r\n";
  };
  crash_report one = find_crash(log("main")), other = find_crash(log("start"));
  EXPECT_EQ(one.signature, "OSError | a.py:f3 | a.py:f2 | a.py:f1");
  EXPECT_EQ(one.signature, other.signature);
}

TEST(CollectorCrashSignature, ChainedExceptionsAreNamedByTheLastAndShownWhole) {
  std::string log =
      header +
      "STUB:stub:Contents of python stderr:\r\n"
      "Traceback (most recent call last):\r\n  File \"/x/a.py\", line 7, in middle\r\n"
      "KeyError: 'k'\r\n\r\nDuring handling of the above exception, another exception "
      "occurred:\r\n\r\nTraceback (most recent call last):\r\n"
      "  File \"/x/a.py\", line 9, in middle\r\nValueError: bad object at 0xDEADBEEF\r\n"
      "STUB:stub:Finalizing\r\n";
  crash_report crash = find_crash(log);
  ASSERT_TRUE(crash.crashed);
  EXPECT_EQ(crash.exception_type, "ValueError");
  EXPECT_EQ(crash.exception_line, "ValueError: bad object at 0xDEADBEEF");
  std::string shown = log.substr(crash.traceback_begin, crash.traceback_end - crash.traceback_begin);
  EXPECT_TRUE(shown.starts_with("Traceback (most recent call last):\r\n  File \"/x/a.py\", line 7"));
  EXPECT_TRUE(shown.ends_with("ValueError: bad object at 0xDEADBEEF"));
}

// Two bugs of the application that both fail inside json.loads: the
// standard library's frames are skipped, the application's kept with their
// paths in the archive; only when no frame is the application's do the
// standard library's make the signature.
TEST(CollectorCrashSignature, TheApplicationsOwnFramesSeparateBugs) {
  // The packer compiles each module under its path in the archive, which is
  // what a traceback shows; a module imported from elsewhere shows its own.
  auto failing_in_json = [](const std::string& caller_frames) {
    return header +
           "STUB:stub:Contents of python stderr:\r\nTraceback (most recent call last):\r\n" +
           caller_frames +
           "  File \"json/__init__.py\", line 346, in loads\r\n"
           "  File \"/usr/lib/python3.11/json/decoder.py\", line 337, in decode\r\n"
           "  File \"<frozen importlib._bootstrap>\", line 1, in _call\r\n"
           "json.decoder.JSONDecodeError: Expecting value: line 1 column 1 (char 0)\r\n"
           "STUB:stub:Closing log\r\n";
  };
  const std::string main_frame = "  File \"/opt/tally/lib.dll/tally/main.py\", line 3, in main\r\n";
  // The standard boot script that the packer adds is not the
  // application's; a boot script of its own is.
  crash_report monthly = find_crash(failing_in_json(
      "  File \"standard_boot.py\", line 236, in <module>\r\n"
      "  File \"standard_boot.py\", line 230, in run\r\n"
      "  File \"boot.py\", line 3, in <module>\r\n" + main_frame +
      "  File \"tally/report.py\", line 40, in monthly\r\n"));
  crash_report yearly = find_crash(failing_in_json(
      main_frame + "  File \"/opt/tally/lib.dll/tally/report.py\", line 80, in yearly\r\n"));
  // A file of the application outside the archive, under the run's working
  // directory (/opt/kestrune in the header).
  crash_report loose = find_crash(failing_in_json(
      "  File \"/opt/kestrune/tools/load.py\", line 2, in load\r\n"));
  crash_report only_stdlib = find_crash(failing_in_json(""));
  EXPECT_EQ(monthly.signature,
            "json.decoder.JSONDecodeError | tally/report.py:monthly | tally/main.py:main | "
            "boot.py:<module>");
  EXPECT_EQ(yearly.signature,
            "json.decoder.JSONDecodeError | tally/report.py:yearly | tally/main.py:main");
  EXPECT_NE(monthly.signature_id, yearly.signature_id);
  EXPECT_EQ(loose.signature, "json.decoder.JSONDecodeError | tools/load.py:load");
  EXPECT_EQ(only_stdlib.signature,
            "json.decoder.JSONDecodeError | <frozen importlib._bootstrap>:_call | "
            "json/decoder.py:decode | json/__init__.py:loads");
}

// Runs that crashed without a traceback: each kind is a group of its own.
TEST(CollectorCrashSignature, KilledRunsAndStartUpFailuresAreCrashes) {
  struct row {
    const char* what;
    std::string log;
    crash_kind kind;
    std::string line;
  } rows[] = {
      {"killed while running",
       header + "STUB:stub:Calling EvalCode\r\nworking on it\r\n", crash_kind::unclosed,
       "working on it"},
      {"killed after a warning",
       header + "STUB:stub:Contents of python stderr:\r\nUserWarning: careful\r\n",
       crash_kind::unclosed, "UserWarning: careful"},
      {"an empty log", "", crash_kind::unclosed, ""},
      {"the interpreter did not start",
       header + "STUB:stub:Initializing python interpreter variables\r\n"
                "STUB:stub:Calling Py_Initialize\r\n"
                "STUB:stub:Failed to initialize python interpreter\r\n"
                "STUB:stub:failed to get the Python codec of the filesystem encoding\r\n"
                "STUB:stub:Cleaning up\r\nSTUB:stub:Closing log\r\n",
       crash_kind::startup, "Failed to initialize python interpreter"},
      {"the boot script was refused",
       header + "STUB:stub:Unmarshalling boot script to code object\r\n"
                "STUB:stub:Boot script is not a code object\r\n"
                "STUB:stub:Cleaning up\r\nSTUB:stub:Closing log\r\n",
       crash_kind::startup, "Boot script is not a code object"},
  };
  std::string unclosed_id;
  for (const row& r : rows) {
    crash_report crash = find_crash(r.log);
    EXPECT_TRUE(crash.crashed) << r.what;
    EXPECT_EQ(crash.kind, r.kind) << r.what;
    EXPECT_EQ(crash.exception_line, r.line) << r.what;
    if (r.kind == crash_kind::unclosed) {
      if (unclosed_id.empty()) unclosed_id = crash.signature_id;
      EXPECT_EQ(crash.signature_id, unclosed_id) << r.what;  // one group, whatever the last line
      EXPECT_NE(crash.signature.find("without closing its log"), std::string::npos);
    } else {
      EXPECT_NE(crash.signature_id, unclosed_id) << r.what;
    }
  }
  EXPECT_NE(find_crash(rows[3].log).signature_id, find_crash(rows[4].log).signature_id);
}

// Each start-up failure of the protocol, where the launcher writes it: after
// the header and the working directory, before the application is
// evaluated. The same line after that is the application's own.
TEST(CollectorCrashSignature, EveryStartUpFailureOfTheProtocolIsOne) {
  auto launcher = [](std::string_view line) {
    return protocol::line_prefix + std::string(line) + "\r\n";
  };
  const std::string closing = launcher(protocol::closing_line);
  for (std::string_view failure : protocol::startup_failures) {
    crash_report crash = find_crash(header + launcher(failure) + closing);
    EXPECT_EQ(crash.kind, crash_kind::startup) << failure;
    EXPECT_EQ(crash.exception_line, failure);
    crash_report later =
        find_crash(header + launcher(protocol::evaluation_line) + launcher(failure) + closing);
    EXPECT_EQ(later.kind, crash_kind::none) << failure;
  }
}

// The launcher's lines of the ways a run ends that the log says outright: a
// fatal signal's report, a termination from outside, non-fatal errors.
std::string stub(std::string_view text) {
  return protocol::line_prefix + std::string(text) + "\r\n";
}

const std::string evaluating = stub("Calling EvalCode");
const std::string closed = stub("Cleaning up") + stub("Closing log");

// A fatal signal's report: the crashing thread's Python frames (innermost
// first, as the fault handler writes them) and another thread's, then the
// native frames.
std::string fatal_report(const std::string& signal, const std::vector<std::string>& current,
                         const std::vector<std::string>& native, const std::string& address) {
  std::string out =
      stub(protocol::fatal_signal_line + signal + ", code 1 (SEGV_MAPERR), address " + address) +
      stub(protocol::python_stacks_line) + "Current thread " + address +
      " (most recent call first):\r\n";
  for (const std::string& at : current) out += "  File " + at + "\r\n";
  out +=
      "\r\nThread 0x00007f3a1c2b9d60 (most recent call first):\r\n"
      "  File \"/opt/tally/lib.dll/tally/poller.py\", line 9 in wait\r\n" +
      stub(protocol::native_stack_line);
  for (size_t n = 0; n < native.size(); ++n)
    out += "  #" + std::to_string(n) + " " + native[n] + "\r\n";
  return out;
}

const std::vector<std::string> app_stack = {
    "\"/usr/lib/python3.11/ctypes/__init__.py\", line 519 in string_at",
    "\"/opt/tally/lib.dll/tally/crash.py\", line 5 in crash",
    "\"/opt/tally/lib.dll/tally/main.py\", line 12 in main", "\"tally/cli.py\", line 3 in run",
    "\"standard_boot.py\", line 230 in run"};
const std::vector<std::string> libc_frames = {
    "libc.so.6+0x15d9bd __strlen_avx2+0x1d",
    "_ctypes.cpython-311-x86_64-linux-gnu.so+0x9a21 string_at+0x11", "kestrune+0x2041c0"};

// A non-fatal error's report as the launcher brackets it, each line tagged
// when a forked child wrote it.
std::string error_report_lines(const std::string& marker, const std::string& body,
                               const std::string& tag = "") {
  std::string out = tag + stub(protocol::error_line + marker);
  size_t at = 0;
  while (at < body.size()) {
    size_t end = body.find('\n', at);
    out += tag + body.substr(at, end + 1 - at);
    at = end + 1;
  }
  return out + tag + stub(protocol::error_end_line);
}

const std::string thread_error =
    "Exception in thread worker:\r\nTraceback (most recent call last):\r\n"
    "  File \"/usr/lib/python3.11/threading.py\", line 1038, in _bootstrap_inner\r\n"
    "  File \"/opt/tally/lib.dll/tally/worker.py\", line 4, in work\r\n"
    "ValueError: bad row 0x7f3a1c2b9d60\r\n";

TEST(CollectorCrashSignature, FatalSignalsTerminationsAndErrors) {
  struct row {
    const char* what;
    std::string log;
    crash_kind kind;
    bool terminated;
    std::string type, signature;
    std::vector<std::pair<std::string, int64_t>> errors;  // signature, reports
  } rows[] = {
      // The application's innermost frames on the crashing thread, past the
      // standard library's and the boot script's; not another thread's.
      {"a fatal signal in the application's code",
       header + evaluating +
           fatal_report("SIGSEGV (11)", app_stack, libc_frames, "0x0000000000000000") +
           stub(protocol::stderr_line) + "about to crash\r\n" +
           stub(protocol::fatal_report_end_line),
       crash_kind::native,
       false,
       "SIGSEGV",
       "SIGSEGV | tally/crash.py:crash | tally/main.py:main | tally/cli.py:run",
       {}},
      // No frame of the application's: the native frames, module and symbol.
      {"a crash in a standard-library frame only",
       header + evaluating +
           fatal_report("SIGBUS (7)",
                        {"\"/usr/lib/python3.11/threading.py\", line 975 in run",
                         "\"standard_boot.py\", line 230 in run"},
                        {"fixture.cpython-311-x86_64-linux-gnu.so+0x1139 crash_deeper+0x9",
                         "fixture.cpython-311-x86_64-linux-gnu.so+0x1150 crash_deep+0x10",
                         "kestrune+0x2041c0", "libc.so.6+0x27249 __libc_start_main+0x89"},
                        "0x00007ffd5a1c0000") +
           "  (stack unreadable past this frame)\r\n" + stub(protocol::fatal_report_end_line),
       crash_kind::native,
       false,
       "SIGBUS",
       "SIGBUS | fixture.cpython-311-x86_64-linux-gnu.so:crash_deeper | "
       "fixture.cpython-311-x86_64-linux-gnu.so:crash_deep | kestrune:?",
       {}},
      // The process died inside the handler: no native frames, no end line.
      {"a truncated report",
       header + evaluating +
           stub(protocol::fatal_signal_line + std::string("SIGABRT (6), code -6 (?), address "
                                                          "0x0000000000000000")) +
           stub(protocol::python_stacks_line) +
           "Current thread 0x00007f3a (most recent call first):\r\n"
           "  File \"/opt/tally/lib.dll/tally/crash.py\", line 9 in abort_now\r\n",
       crash_kind::native,
       false,
       "SIGABRT",
       "SIGABRT | tally/crash.py:abort_now",
       {}},
      {"SIGTERM from outside",
       header + evaluating + stub("Terminated by signal SIGTERM (15)") + closed,
       crash_kind::none,
       true,
       "SIGTERM",
       "",
       {}},
      // Ctrl-C: the KeyboardInterrupt's traceback is in the log, and no crash.
      {"Ctrl-C",
       header + evaluating + stub("Terminated by signal SIGINT (2)") + stub("Cleaning up") +
           stub(protocol::stderr_line) +
           "Traceback (most recent call last):\r\n"
           "  File \"tally/main.py\", line 3, in main\r\nKeyboardInterrupt\r\n" +
           stub("Closing log"),
       crash_kind::none,
       true,
       "SIGINT",
       "",
       {}},
      {"SIGHUP, the log left unclosed",
       header + evaluating + stub("Terminated by signal SIGHUP (1)"),
       crash_kind::none,
       true,
       "SIGHUP",
       "",
       {}},
      // A forked child's report and termination are not the run's end, and
      // its lines after the parent's close do not unclose it.
      {"a forked child's fatal signal",
       header + evaluating + "[pid 4242] " +
           stub("Fatal signal SIGSEGV (11), code 1 (SEGV_MAPERR)") + "[pid 4242] " +
           stub(protocol::fatal_report_end_line) + closed + "[pid 4243] " +
           stub("Terminated by signal SIGTERM (15)") + "[pid 4243] child still writing\r\n",
       crash_kind::none,
       false,
       "",
       "",
       {}},
      {"a forked child's termination, the run then killed",
       header + evaluating + "[pid 4242] " + stub("Terminated by signal SIGTERM (15)") +
           "working\r\n",
       crash_kind::unclosed,
       false,
       "EndedWithoutClosingLog",
       "",
       {}},
      // Errors, grouped as tracebacks are; the hooks' own copies in the
      // standard error kept at exit are not the run's end.
      {"errors of threads, the unraisable hook and a worker",
       header + evaluating + error_report_lines("thread worker", thread_error) +
           error_report_lines("unraisable hook",
                              "Exception ignored in: <function Cache.__del__ at 0x7f00>\r\n"
                              "Traceback (most recent call last):\r\n"
                              "  File \"tally/cache.py\", line 8, in __del__\r\n"
                              "OSError: closed\r\n") +
           error_report_lines("thread worker", thread_error) +
           error_report_lines("worker process Process-1 (pid 4242)",
                              "Process Process-1:\r\nTraceback (most recent call last):\r\n"
                              "  File \"tally/jobs.py\", line 2, in job\r\nKeyError: 'x'\r\n",
                              "[pid 4242] ") +
           stub("Cleaning up") + stub(protocol::stderr_line) + thread_error +
           "Exception ignored in: <function Cache.__del__ at 0x7f00>\r\n"
           "Traceback (most recent call last):\r\n  File \"tally/cache.py\", line 8, in __del__\r\n"
           "OSError: closed\r\n" +
           stub("Closing log"),
       crash_kind::none,
       false,
       "",
       "",
       {{"ValueError | tally/worker.py:work", 2},
        {"OSError | tally/cache.py:__del__", 1},
        {"KeyError | tally/jobs.py:job", 1}}},
      // A report cut by a kill counts with what it holds, and the run crashed.
      // A fatal signal while an error was being reported: both are there.
      {"an error report cut by a fatal signal",
       header + evaluating + stub(protocol::error_line + std::string("thread worker")) +
           thread_error.substr(0, thread_error.find("ValueError")) +
           fatal_report("SIGSEGV (11)", app_stack, libc_frames, "0x0000000000000000"),
       crash_kind::native, false, "SIGSEGV",
       "SIGSEGV | tally/crash.py:crash | tally/main.py:main | tally/cli.py:run",
       {{"non-fatal error | Non-fatal error in thread worker", 1}}},
      {"an error report cut short",
       header + evaluating + stub(protocol::error_line + std::string("thread worker")) +
           "Exception in thread worker:\r\n",
       crash_kind::unclosed,
       false,
       "EndedWithoutClosingLog",
       "",
       {{"non-fatal error | Non-fatal error in thread worker", 1}}},
  };
  for (const row& r : rows) {
    crash_report crash = find_crash(r.log);
    EXPECT_EQ(crash.kind, r.kind) << r.what;
    EXPECT_EQ(crash.crashed, r.kind != crash_kind::none) << r.what;
    EXPECT_EQ(crash.terminated, r.terminated) << r.what;
    EXPECT_EQ(crash.exception_type, r.type) << r.what;
    if (!r.signature.empty()) {
      EXPECT_EQ(crash.signature, r.signature) << r.what;
    }
    std::vector<std::pair<std::string, int64_t>> errors;
    for (const error_report& error : crash.errors) {
      errors.emplace_back(error.signature, error.count);
      EXPECT_EQ(error.signature_id.size(), 16u);
    }
    EXPECT_EQ(errors, r.errors) << r.what;
  }
  // The same native crash on another machine: other addresses, thread ids
  // and offsets, one group. Its report is shown apart: the signal line
  // through the native frames.
  const std::string log = rows[0].log;
  crash_report here = find_crash(log);
  std::vector<std::string> elsewhere = libc_frames;
  elsewhere[0] = "libc.so.6+0x15e000 __strlen_avx2+0x2d";
  crash_report there =
      find_crash(header + evaluating +
                 fatal_report("SIGSEGV (11)", app_stack, elsewhere, "0x0000000000000010"));
  EXPECT_EQ(here.signature_id, there.signature_id);
  EXPECT_EQ(here.exception_line,
            "Fatal signal SIGSEGV (11), code 1 (SEGV_MAPERR), address 0x0000000000000000");
  std::string shown = log.substr(here.traceback_begin, here.traceback_end - here.traceback_begin);
  EXPECT_TRUE(shown.starts_with("STUB:stub:Fatal signal SIGSEGV")) << shown;
  EXPECT_TRUE(shown.ends_with("kestrune+0x2041c0")) << shown;
  EXPECT_NE(shown.find("tally/poller.py"), std::string::npos);  // every thread's stack
  EXPECT_NE(find_crash(rows[1].log).signature_id, here.signature_id);

  // A log's errors are bounded by their groups, not by their reports.
  std::string many = header + evaluating;
  for (size_t n = 0; n < errors_kept + 10; ++n) {
    many += error_report_lines("thread t",
                               "Traceback (most recent call last):\r\n  File \"a.py\", "
                               "line 1, in f" +
                                   std::to_string(n) + "\r\nE: x\r\n");
  }
  many += closed;
  EXPECT_EQ(find_crash(many).errors.size(), errors_kept);
}

// A message may be a whole document: what is kept of it is bounded, what
// is shown of the traceback is not.
TEST(CollectorCrashSignature, AHugeExceptionMessageIsKeptInPart) {
  std::string message(1 << 20, 'x');
  std::string log = header + "STUB:stub:Contents of python stderr:\r\n"
                    "Traceback (most recent call last):\r\n  File \"a.py\", line 1, in f\r\n"
                    "ValueError: " + message + "\r\nSTUB:stub:Closing log\r\n";
  crash_report crash = find_crash(log);
  EXPECT_EQ(crash.exception_line, ("ValueError: " + message).substr(0, 1000));
  EXPECT_EQ(crash.signature, "ValueError | a.py:f");
  EXPECT_EQ(log.substr(crash.traceback_end - 10, 10), message.substr(0, 10));
}

TEST(CollectorCrashSignature, RunsThatDidNotCrash) {
  const std::string closing = "STUB:stub:Finalizing\r\nSTUB:stub:Closing log\r\n";
  const std::string logs[] = {
      // A clean run: no standard error copied at all.
      header + "STUB:stub:Cleaning up\r\n" + closing,
      // Warnings only.
      "STUB:stub:Contents of python stderr:\r\nUserWarning: careful\r\n" + closing,
      // A deliberate exit.
      "STUB:stub:Contents of python stderr:\r\nTraceback (most recent call last):\r\n"
      "  File \"a.py\", line 1, in main\r\nSystemExit: 3\r\n" + closing,
      // A traceback that the application logged itself, before the copy.
      "Traceback (most recent call last):\r\n  File \"a.py\", line 1, in f\r\nKeyError: 1\r\n"
      "STUB:stub:Contents of python stderr:\r\n" + closing,
      // A report cut off before its exception line.
      "STUB:stub:Contents of python stderr:\r\nTraceback (most recent call last):\r\n"
      "  File \"a.py\", line 1, in f\r\n" + closing,
      // A header line that failed is no start-up failure; nor is the
      // closing line without its line end.
      "META:stub:version = 1\r\nSTUB:stub:Failed to get OSVERIONINFO\r\nSTUB:stub:Closing log",
  };
  for (const std::string& log : logs) {
    crash_report crash = find_crash(log);
    EXPECT_FALSE(crash.crashed) << log;
    EXPECT_EQ(crash.kind, crash_kind::none) << log;
  }
}

}  // namespace
