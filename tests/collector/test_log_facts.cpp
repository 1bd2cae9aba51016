// What the collector reads from a log: the run header's facts, and whether
// and how the run crashed.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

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
