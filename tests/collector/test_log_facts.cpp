// What the collector reads from a log: the run header's facts, and whether
// and how the run crashed.
#include <gtest/gtest.h>

#include <string>

#include "collector/crash_signature.h"
#include "collector/run_header.h"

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
  crash_report here = find_crash(crashed_log("/home/ana/kestrune/lib.dll/kestrune/", "KeyError", 5));
  crash_report there =
      find_crash(crashed_log("C:\\Program Files\\Kestrune\\lib.dll\\kestrune\\", "KeyError", 17));
  ASSERT_TRUE(here.crashed);
  EXPECT_EQ(here.exception_type, "KeyError");
  EXPECT_EQ(here.signature, "KeyError | worker.py:inner | outer_application.py:main | <string>:<module>");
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

TEST(CollectorCrashSignature, RunsThatDidNotCrash) {
  const char* logs[] = {
      // A clean run: no standard error copied at all.
      "STUB:stub:Cleaning up\r\nSTUB:stub:Finalizing\r\n",
      // Warnings only.
      "STUB:stub:Contents of python stderr:\r\nUserWarning: careful\r\nSTUB:stub:Finalizing\r\n",
      // A deliberate exit.
      "STUB:stub:Contents of python stderr:\r\nTraceback (most recent call last):\r\n"
      "  File \"a.py\", line 1, in main\r\nSystemExit: 3\r\n",
      // A traceback that the application logged itself, before the copy.
      "Traceback (most recent call last):\r\n  File \"a.py\", line 1, in f\r\nKeyError: 1\r\n"
      "STUB:stub:Contents of python stderr:\r\n",
      // A report cut off before its exception line.
      "STUB:stub:Contents of python stderr:\r\nTraceback (most recent call last):\r\n"
      "  File \"a.py\", line 1, in f\r\n",
  };
  for (const char* log : logs) EXPECT_FALSE(find_crash(log).crashed) << log;
}

}  // namespace
