// The log directory and the run log's file: the levels made under the
// application-data folder, the name made from the UTC clock, the length
// rules, and a name that another run has taken already. Real folders under
// a temporary root; the clock comes through the seam.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/utf.h"
#include "runlog/log_directory.h"
#include "runlog/log_writer.h"
#include "support/file_contents.h"
#include "support/seam.h"
#include "support/temp_folder.h"

namespace {

// The clock's readings in turn; the last one repeats for ever.
std::vector<platform::system_time>& readings() {
  static std::vector<platform::system_time> list;
  return list;
}
size_t& readings_taken() {
  static size_t taken;
  return taken;
}

void use_clock(std::vector<platform::system_time> list) {
  readings() = std::move(list);
  readings_taken() = 0;
  platform::ops().get_system_time = [](platform::system_time* now) {
    size_t at = std::min(readings_taken()++, readings().size() - 1);
    *now = readings()[at];
  };
}

platform::system_time at(uint16_t year, uint16_t month, uint16_t day, uint16_t hour,
                         uint16_t minute, uint16_t second, uint16_t ms) {
  return {year, month, 0, day, hour, minute, second, ms};
}

bool is_directory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class LogDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    record_message_boxes();
    run_log = platform::INVALID_FILE;
    use_clock({at(2011, 3, 7, 14, 5, 9, 42)});
  }
  void TearDown() override {
    close_run_log();
  }

  static void set_log_directory(const std::string& path) {
    std::u16string wide = platform::path_from_system(path.c_str());
    ASSERT_TRUE(platform::wide_copy(log_directory, platform::MAX_PATH_UNITS, wide.c_str()));
  }
  static std::string log_directory_text() { return platform::path_to_system(log_directory); }
  static std::string file_name() { return platform::path_to_system(log_file_name); }
  static void close_run_log() {
    if (run_log != platform::INVALID_FILE) platform::close_file(run_log);
    run_log = platform::INVALID_FILE;
  }

  // A real folder under the root whose path is exactly `length` characters.
  std::string folder_of_length(size_t length) {
    std::string path = root_;
    EXPECT_LT(path.size() + 2, length);
    while (path.size() < length) {
      // Each level a separator and 1 to 100 characters.
      size_t left = length - path.size();
      size_t part = left > 101 ? std::min<size_t>(100, left - 3) : left - 1;
      path += '/';
      path.append(part, 'd');
      EXPECT_TRUE(mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) << path;
    }
    EXPECT_EQ(path.size(), length);
    return path;
  }

  seam_guard guard_;
  temp_folder temp_{"log_directory"};
  const std::string& root_ = temp_.path();
};

TEST_F(LogDirectory, MakesTheThreeLevelsAndUsesThoseThatExist) {
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    set_log_directory(root_);
    EXPECT_EQ(make_log_directory(u"Morvell", u"Kestrune"), 0u);
    EXPECT_EQ(log_directory_text(), root_ + "/Morvell/Kestrune/logs");
    EXPECT_TRUE(is_directory(root_ + "/Morvell/Kestrune/logs"));
  }
  EXPECT_TRUE(recorded_boxes().empty());
}

TEST_F(LogDirectory, ALevelThatFailsStopsThereWithThePathSoFar) {
  struct row {
    const char* name;
    std::vector<std::string> folders;  // made before the run, under the case's folder
    std::string file;                  // made a file before the run
    platform::error_code result;
    std::string holds;
  };
  const std::vector<row> rows = {
      // A file counts as present, as the system reports it.
      {"last level is a file", {"Morvell", "Morvell/Kestrune"}, "Morvell/Kestrune/logs", 0,
       "/Morvell/Kestrune/logs"},
      {"first level is a file", {}, "Morvell", platform::ERROR_PATH_NOT_FOUND,
       "/Morvell/Kestrune"},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const row& r = rows[i];
    SCOPED_TRACE(r.name);
    std::string base = root_ + "/case" + std::to_string(i);
    ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
    for (const std::string& folder : r.folders)
      ASSERT_EQ(mkdir((base + "/" + folder).c_str(), 0700), 0);
    std::ofstream(base + "/" + r.file) << "a file";
    set_log_directory(base);
    EXPECT_EQ(make_log_directory(u"Morvell", u"Kestrune"), r.result);
    EXPECT_EQ(log_directory_text(), base + r.holds);
    EXPECT_EQ(file_contents(base + "/" + r.file), "a file");
  }
}

TEST_F(LogDirectory, AJoinThatDoesNotFitGives161AndKeepsTheLevelsMade) {
  // 250 + "/Morvell" fits in 259 characters, "/Kestrune" after it does not.
  std::string base = folder_of_length(250);
  set_log_directory(base);
  EXPECT_EQ(make_log_directory(u"Morvell", u"Kestrune"), platform::ERROR_BAD_PATHNAME);
  EXPECT_EQ(log_directory_text(), base + "/Morvell");
  EXPECT_TRUE(is_directory(base + "/Morvell"));
  EXPECT_EQ(entries(base + "/Morvell"), std::vector<std::string>{});
}

TEST_F(LogDirectory, TheNameIsMadeFromTheClockWithSixDigitMilliseconds) {
  struct row {
    platform::system_time now;
    std::string name;
  };
  for (const row& r : {
           row{at(2011, 3, 7, 14, 5, 9, 42), "2011-03-07_14.05.09.000042.log"},
           row{at(2011, 3, 7, 14, 5, 9, 7), "2011-03-07_14.05.09.000007.log"},
           row{at(1999, 12, 31, 23, 59, 59, 999), "1999-12-31_23.59.59.000999.log"},
           row{at(2024, 1, 2, 0, 0, 0, 0), "2024-01-02_00.00.00.000000.log"},
       }) {
    SCOPED_TRACE(r.name);
    close_run_log();
    use_clock({r.now});
    std::string folder = root_ + "/" + r.name + ".d";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    set_log_directory(folder);
    ASSERT_EQ(open_run_log(), 0u);
    EXPECT_EQ(file_name(), r.name);
    EXPECT_EQ(entries(folder), std::vector<std::string>{r.name});
    EXPECT_NE(run_log, platform::INVALID_FILE);
  }
  EXPECT_TRUE(recorded_boxes().empty());
}

// The open log is this user's alone and locked against the log sweep of
// another run, which reads without sharing writes.
TEST_F(LogDirectory, TheOpenLogIsPrivateLockedAndWrittenThroughTheWriter) {
  set_log_directory(root_);
  ASSERT_EQ(open_run_log(), 0u);
  std::string path = root_ + "/" + file_name();
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::u16string wide = platform::path_from_system(path.c_str());
  platform::file_handle reader;
  EXPECT_EQ(platform::create_file(wide.c_str(), platform::GENERIC_READ, platform::FILE_SHARE_READ,
                                  platform::OPEN_EXISTING, &reader),
            platform::ERROR_SHARING_VIOLATION);
  log_message("first line");
  EXPECT_EQ(file_contents(path), "STUB:stub:first line\r\n");
}

// The 30-character name: a directory of 229 characters passes the length
// test and fails the join; one of 230 fails the length test.
TEST_F(LogDirectory, DirectoryLengthLimits) {
  struct row {
    size_t length;
    platform::error_code result;
  };
  for (const row& r : {row{228, 0}, row{229, platform::ERROR_BAD_PATHNAME},
                       row{230, platform::ERROR_INSUFFICIENT_BUFFER},
                       row{259, platform::ERROR_INSUFFICIENT_BUFFER}}) {
    SCOPED_TRACE(r.length);
    close_run_log();
    std::string folder = folder_of_length(r.length);
    set_log_directory(folder);
    EXPECT_EQ(open_run_log(), r.result);
    EXPECT_EQ(file_name(), "2011-03-07_14.05.09.000042.log");
    EXPECT_EQ(entries(folder).size(), r.result == 0 ? 1u : 0u);
    EXPECT_EQ(run_log != platform::INVALID_FILE, r.result == 0);
  }
  EXPECT_TRUE(recorded_boxes().empty());
}

TEST_F(LogDirectory, AFolderThatIsNotThereGivesTheCreationsCode) {
  std::string file = root_ + "/a file";
  std::ofstream(file) << "a file";
  for (const std::string& folder : {file, root_ + "/missing"}) {
    SCOPED_TRACE(folder);
    set_log_directory(folder);
    EXPECT_EQ(open_run_log(), platform::ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(run_log, platform::INVALID_FILE);
  }
  EXPECT_EQ(entries(root_), std::vector<std::string>{"a file"});
  EXPECT_TRUE(recorded_boxes().empty());
}

// Two runs that open in the same millisecond: the second waits for the next
// one and makes its name again, and the first run's log keeps its content.
TEST_F(LogDirectory, ANameThatIsTakenIsMadeAgainFromTheNextMillisecond) {
  platform::system_time first = at(2011, 3, 7, 14, 5, 9, 999);
  use_clock({first, first, first, at(2011, 3, 7, 14, 5, 10, 0)});
  set_log_directory(root_);
  ASSERT_EQ(open_run_log(), 0u);
  EXPECT_EQ(file_name(), "2011-03-07_14.05.09.000999.log");
  log_message("the first run's line");
  platform::file_handle first_log = run_log;
  run_log = platform::INVALID_FILE;

  ASSERT_EQ(open_run_log(), 0u);
  EXPECT_EQ(file_name(), "2011-03-07_14.05.10.000000.log");
  log_message("the second run's line");
  close_run_log();
  platform::close_file(first_log);

  EXPECT_EQ(entries(root_), (std::vector<std::string>{"2011-03-07_14.05.09.000999.log",
                                                      "2011-03-07_14.05.10.000000.log"}));
  EXPECT_EQ(file_contents(root_ + "/2011-03-07_14.05.09.000999.log"),
            "STUB:stub:the first run's line\r\n");
  EXPECT_EQ(file_contents(root_ + "/2011-03-07_14.05.10.000000.log"),
            "STUB:stub:the second run's line\r\n");
  EXPECT_TRUE(recorded_boxes().empty());
}

// A clock that never moves on: the run gives up, without a log, and the
// file that holds the name is left as it was.
TEST_F(LogDirectory, AClockThatStandsStillEndsWithoutALog) {
  set_log_directory(root_);
  std::string taken = root_ + "/2011-03-07_14.05.09.000042.log";
  std::ofstream(taken) << "an earlier run's log";
  EXPECT_NE(open_run_log(), 0u);
  EXPECT_EQ(run_log, platform::INVALID_FILE);
  EXPECT_EQ(entries(root_), std::vector<std::string>{"2011-03-07_14.05.09.000042.log"});
  EXPECT_EQ(file_contents(taken), "an earlier run's log");
}

}  // namespace
