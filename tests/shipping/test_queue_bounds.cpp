// The bounds of the queue of pending logs: which logs a sweep prunes first,
// which it never touches, and how the next delivered upload tells of them.
// Real logs in a temporary folder; the clock and the transport are faked.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "runlog/queue_bounds.h"
#include "runlog/run_ending.h"
#include "sweep_fixture.h"

namespace {

const std::string opening =
    "META:stub:version = 1.2.0.5\r\nSTUB:stub:Calling EvalCode\r\napp: working\r\n";
const std::string closing = "STUB:stub:Finalizing\r\nSTUB:stub:Closing log\r\n";

// `bytes` of the application's own lines.
std::string app_lines(size_t bytes) {
  std::string lines;
  while (lines.size() < bytes) lines += "app: line " + std::to_string(lines.size()) + "\r\n";
  return lines;
}

std::string clean_log(size_t padding = 0) {
  return opening + app_lines(padding) + "STUB:stub:Cleaning up\r\n" +
         "STUB:stub:A python error was not set\r\n" + closing;
}

std::string report_log(const std::string& standard_error) {
  return opening + "STUB:stub:Cleaning up\r\nSTUB:stub:Reading stack trace from stderr\r\n" +
         "STUB:stub:Contents of python stderr:\r\n" + standard_error + closing;
}

const std::string traceback =
    "Traceback (most recent call last):\r\n  File \"app.py\", line 1, in <module>\r\n"
    "RuntimeError: failed\r\n";

class RunEnding : public sweep_fixture {};

TEST_F(RunEnding, OnlyALogClosedWithoutAnErrorReportEndedCleanly) {
  const struct {
    const char* what;
    std::string text;
    bool clean;
  } cases[] = {
      {"closed, no report", clean_log(), true},
      {"closed after an error report", report_log(traceback), false},
      {"killed: no closing line", opening + "app: still working\r\n", false},
      {"lines after the closing line", clean_log() + "app: late\r\n", false},
      {"empty", "", false},
      // Beyond the window that is read, the exit at the end is still seen.
      {"3 MiB of application lines, closed cleanly", clean_log(3 << 20), true},
      {"an error report of 3 MiB, whose start is out of reach",
       report_log(app_lines(3 << 20) + traceback), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_log("run.log", c.text);
    platform::unique_file file;
    ASSERT_EQ(platform::create_file(platform::ANY_FOLDER,
                                    platform::path_from_system(path("run.log").c_str()).c_str(),
                                    platform::GENERIC_READ, platform::FILE_SHARE_READ,
                                    platform::OPEN_EXISTING, file.out()),
              0u);
    EXPECT_EQ(ended_cleanly(file.get()), c.clean);
  }
}

enum class kind { clean, report, killed };

struct log_spec {
  std::string label;
  int64_t days_ago;
  kind ending;
  size_t padding = 0;
  bool live = false;
  bool run_name = true;  // else "LABEL.log", last written at its age
};

struct bounds_case {
  const char* name;
  std::vector<log_spec> logs;
  queue_bounds bounds;
  std::vector<std::string> kept;  // labels
};

std::string text_of(const log_spec& log) {
  switch (log.ending) {
    case kind::clean: return clean_log(log.padding);
    case kind::report: return report_log(app_lines(log.padding) + traceback);
    case kind::killed: return opening + app_lines(log.padding);
  }
  return "";
}

void PrintTo(const bounds_case& c, std::ostream* out) { *out << c.name; }

class QueueBounds : public sweep_fixture, public ::testing::WithParamInterface<bounds_case> {};

TEST_P(QueueBounds, PrunesToTheBounds) {
  const bounds_case& c = GetParam();
  std::map<std::string, std::string> labels;  // file name to label
  std::vector<std::unique_ptr<platform::unique_file>> live;
  int millisecond = 0;
  for (const log_spec& log : c.logs) {
    const int64_t at = start_time - log.days_ago * day;
    const std::string name = log.run_name ? run_log_name_at(at, ++millisecond) : log.label + ".log";
    write_log(name, text_of(log), log.run_name ? 0 : at);
    labels[name] = log.label;
    if (log.live) {
      // Held as a running product holds its log.
      live.push_back(std::make_unique<platform::unique_file>());
      ASSERT_EQ(platform::create_file(
                    platform::ANY_FOLDER, platform::path_from_system(path(name).c_str()).c_str(),
                    platform::GENERIC_WRITE, platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE,
                    platform::OPEN_EXISTING, live.back()->out()),
                0u);
    }
  }
  const uint32_t pruned = prune_pending_logs(folder, c.bounds, start_time);
  std::vector<std::string> kept;
  for (const std::string& name : pending()) kept.push_back(labels[name]);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, c.kept);
  EXPECT_EQ(pruned, c.logs.size() - c.kept.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QueueBounds,
    ::testing::Values(
        bounds_case{"WithinTheBoundsNothingGoes",
                    {{"a", 5, kind::clean}, {"b", 4, kind::report}, {"c", 1, kind::clean}},
                    {.logs = 3},
                    {"a", "b", "c"}},
        bounds_case{"OverTheCountTheOldestCleanLogsGoFirst",
                    {{"a", 5, kind::clean},
                     {"b", 4, kind::report},
                     {"c", 3, kind::clean},
                     {"d", 2, kind::killed},
                     {"e", 1, kind::clean}},
                    {.logs = 3},
                    {"b", "d", "e"}},
        bounds_case{"CrashLogsGoLastOldestFirst",
                    {{"a", 5, kind::report}, {"b", 3, kind::killed}, {"c", 1, kind::clean}},
                    {.logs = 1},
                    {"b"}},
        // The crash log is the largest, yet clean logs go before it.
        bounds_case{"OverTheSizeCleanLogsGoBeforeALargerCrashLog",
                    {{"a", 4, kind::report, 10000},
                     {"b", 3, kind::clean},
                     {"c", 2, kind::clean, 10000},
                     {"d", 1, kind::clean}},
                    {.bytes = 12000},
                    {"a", "d"}},
        bounds_case{"EveryLogOlderThanTheAgeBoundGoes",
                    {{"a", 40, kind::report}, {"b", 31, kind::clean}, {"c", 29, kind::clean}},
                    {},
                    {"c"}},
        // Not the product's, whatever its age and however full the queue.
        bounds_case{"AFileNotNamedForARunIsNeitherCountedNorPruned",
                    {{"notes", 40, kind::clean, 0, false, false},
                     {"older", 2, kind::clean},
                     {"newer", 1, kind::clean}},
                    {.logs = 1},
                    {"newer", "notes"}},
        bounds_case{"ALiveLogIsNeverPruned",
                    {{"a", 40, kind::clean, 0, true},
                     {"b", 5, kind::report, 0, true},
                     {"c", 3, kind::clean}},
                    {.logs = 1},
                    {"a", "b"}}),
    [](const ::testing::TestParamInfo<bounds_case>& info) { return info.param.name; });

class DroppedLogs : public sweep_fixture {};

// The count rides on each upload until one of them is delivered, then on
// none.
TEST_F(DroppedLogs, TheNextDeliveredUploadTellsOfThemOnce) {
  for (int64_t days_ago : {4, 3, 2, 1}) {
    write_log(run_log_name_at(start_time - days_ago * day), clean_log());
  }
  scripted_transport unavailable({answered(503, {{"Retry-After", "60"}})});
  sweep(unavailable, {.logs = 2});
  ASSERT_EQ(unavailable.uploads.size(), 1u);
  EXPECT_EQ(unavailable.uploads[0].dropped, "2");
  EXPECT_EQ(pending().size(), 2u);

  fake_now() += 60;
  scripted_transport collector({answered(200)});
  sweep(collector, {.logs = 2});
  ASSERT_EQ(collector.uploads.size(), 2u);
  EXPECT_EQ(collector.uploads[0].dropped, "2");
  EXPECT_EQ(collector.uploads[1].dropped, "");
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(state_file(), "");

  write_log(run_log_name_at(start_time), clean_log());
  scripted_transport later({answered(200)});
  sweep(later, {.logs = 2});
  ASSERT_EQ(later.uploads.size(), 1u);
  EXPECT_EQ(later.uploads[0].dropped, "");
}

}  // namespace
