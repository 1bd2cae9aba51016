// The log folder and the run log's file: the levels made under the
// application-data folder, the name made from the UTC clock, the length
// rules, a name that another run has taken already, and the names that count
// as a run's. Real folders under a temporary root; the clock comes through
// the seam.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/directory.h"
#include "platform/file.h"
#include "platform/utf.h"
#include "runlog/log_folder.h"
#include "runlog/log_writer.h"
#include "runlog/pending_log.h"
#include "runlog/run_log.h"
#include "runlog/run_log_name.h"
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
    use_clock({at(2011, 3, 7, 14, 5, 9, 42)});
  }
  void use_folder(const std::string& path) {
    folder_ = log_folder(platform::path_from_system(path.c_str()).c_str());
  }
  platform::error_code make_folder(const std::string& base) {
    return folder_.make(platform::path_from_system(base.c_str()).c_str(), u"Morvell",
                        u"Kestrune");
  }
  std::string folder_text() const { return platform::path_to_system(folder_.path()); }
  std::string file_name() const { return platform::path_to_system(log_.name()); }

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
  log_folder folder_;
  run_log log_;
};

TEST_F(LogDirectory, MakesTheThreeLevelsAndUsesThoseThatExist) {
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(make_folder(root_), 0u);
    EXPECT_EQ(folder_text(), root_ + "/Morvell/Kestrune/logs");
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
    std::string link = {};  // a link to the folder "elsewhere", made there before the run
  };
  const std::vector<row> rows = {
      // A file counts as present, as the system reports it, but does not open.
      {"last level is a file",
       {"Morvell", "Morvell/Kestrune"},
       "Morvell/Kestrune/logs",
       platform::ERROR_DIRECTORY,
       "/Morvell/Kestrune/logs"},
      {"first level is a file", {}, "Morvell", platform::ERROR_PATH_NOT_FOUND, "/Morvell/Kestrune"},
      // The last level is the product's own folder or nothing; links higher
      // up are the user's choice.
      {"last level is a link",
       {"Morvell", "Morvell/Kestrune"},
       "elsewhere/a.log",
       platform::ERROR_CANT_RESOLVE_FILENAME,
       "/Morvell/Kestrune/logs",
       "Morvell/Kestrune/logs"},
      {"a higher level is a link",
       {},
       "elsewhere/Kestrune/logs/a.log",
       0,
       "/Morvell/Kestrune/logs",
       "Morvell"},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const row& r = rows[i];
    SCOPED_TRACE(r.name);
    std::string base = root_ + "/case" + std::to_string(i);
    ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
    for (const std::string& folder : r.folders)
      ASSERT_EQ(mkdir((base + "/" + folder).c_str(), 0700), 0);
    if (!r.link.empty()) {
      std::filesystem::create_directories(std::filesystem::path(base + "/" + r.file).parent_path());
      ASSERT_EQ(symlink((base + "/elsewhere").c_str(), (base + "/" + r.link).c_str()), 0);
    }
    std::ofstream(base + "/" + r.file) << "a file";
    EXPECT_EQ(make_folder(base), r.result);
    EXPECT_EQ(folder_text(), base + r.holds);
    EXPECT_EQ(folder_.handle() != platform::INVALID_FOLDER, r.result == 0);
    EXPECT_EQ(file_contents(base + "/" + r.file), "a file");
  }
}

TEST_F(LogDirectory, AJoinThatDoesNotFitGives161AndKeepsTheLevelsMade) {
  // 250 + "/Morvell" fits in 259 characters, "/Kestrune" after it does not.
  std::string base = folder_of_length(250);
  EXPECT_EQ(make_folder(base), platform::ERROR_BAD_PATHNAME);
  EXPECT_EQ(folder_text(), base + "/Morvell");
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
    use_clock({r.now});
    std::string folder = root_ + "/" + r.name + ".d";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    use_folder(folder);
    ASSERT_EQ(log_.create(folder_), 0u);
    EXPECT_EQ(file_name(), r.name);
    EXPECT_EQ(entries(folder), std::vector<std::string>{r.name});
    EXPECT_TRUE(log_.is_open());
    EXPECT_TRUE(is_run_log_name(log_.name()));
  }
  EXPECT_TRUE(recorded_boxes().empty());
}

// The open log is this user's alone and locked against the log sweep of
// another run, which reads without sharing writes.
TEST_F(LogDirectory, TheOpenLogIsPrivateLockedAndWrittenThroughTheWriter) {
  use_folder(root_);
  ASSERT_EQ(log_.create(folder_), 0u);
  std::string path = root_ + "/" + file_name();
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::u16string wide = platform::path_from_system(path.c_str());
  platform::file_handle reader;
  EXPECT_EQ(platform::create_file(platform::ANY_FOLDER, wide.c_str(), platform::GENERIC_READ,
                                  platform::FILE_SHARE_READ, platform::OPEN_EXISTING, &reader),
            platform::ERROR_SHARING_VIOLATION);
  log_message("first line");
  EXPECT_EQ(file_contents(path), "STUB:stub:first line\r\n");
  // Closed, it is written no more, and stays in the folder.
  log_.close();
  log_message("after the close");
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
    std::string folder = folder_of_length(r.length);
    use_folder(folder);
    EXPECT_EQ(log_.create(folder_), r.result);
    EXPECT_EQ(file_name(), "2011-03-07_14.05.09.000042.log");
    EXPECT_EQ(entries(folder).size(), r.result == 0 ? 1u : 0u);
    EXPECT_EQ(log_.is_open(), r.result == 0);
  }
  EXPECT_TRUE(recorded_boxes().empty());
}

TEST_F(LogDirectory, AFolderThatIsNotThereGivesTheCreationsCode) {
  std::string file = root_ + "/a file";
  std::ofstream(file) << "a file";
  for (const std::string& folder : {file, root_ + "/missing"}) {
    SCOPED_TRACE(folder);
    use_folder(folder);
    EXPECT_EQ(log_.create(folder_), platform::ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(log_.is_open());
  }
  EXPECT_EQ(entries(root_), std::vector<std::string>{"a file"});
  EXPECT_TRUE(recorded_boxes().empty());
}

// Two runs that open in the same millisecond: the second waits for the next
// one and makes its name again, and the first run's log keeps its content.
TEST_F(LogDirectory, ANameThatIsTakenIsMadeAgainFromTheNextMillisecond) {
  platform::system_time same = at(2011, 3, 7, 14, 5, 9, 999);
  use_clock({same, same, same, at(2011, 3, 7, 14, 5, 10, 0)});
  use_folder(root_);
  run_log first;
  ASSERT_EQ(first.create(folder_), 0u);
  EXPECT_EQ(platform::path_to_system(first.name()), "2011-03-07_14.05.09.000999.log");
  log_message("the first run's line");

  ASSERT_EQ(log_.create(folder_), 0u);
  EXPECT_EQ(file_name(), "2011-03-07_14.05.10.000000.log");
  log_message("the second run's line");
  log_.close();
  first.close();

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
  use_folder(root_);
  std::string taken = root_ + "/2011-03-07_14.05.09.000042.log";
  std::ofstream(taken) << "an earlier run's log";
  EXPECT_NE(log_.create(folder_), 0u);
  EXPECT_FALSE(log_.is_open());
  EXPECT_EQ(entries(root_), std::vector<std::string>{"2011-03-07_14.05.09.000042.log"});
  EXPECT_EQ(file_contents(taken), "an earlier run's log");
}

// The exit asks only whether a log waits: the search ends at the first,
// however many there are; a file named otherwise is none.
TEST_F(LogDirectory, TheSearchForAPendingLogStopsAtTheFirst) {
  use_folder(root_);
  std::ofstream(root_ + "/build.log") << "the user's";
  EXPECT_FALSE(has_pending_log(folder_));
  for (int i = 0; i < 50; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/2011-03-07_14.05.09.%06d.log", i);
    std::ofstream(root_ + name) << "an earlier run's log";
  }
  static int nexts;
  nexts = 0;
  platform::ops().find_next_file = [](platform::find_handle search, platform::find_entry* entry) {
    ++nexts;
    return platform::system_ops().find_next_file(search, entry);
  };
  EXPECT_TRUE(has_pending_log(folder_));
  // build.log may come first.
  EXPECT_LE(nexts, 1);
}

// What the collector takes for a run's name: the shape, and a date and time
// that exist; nothing else is sent or swept as one.
TEST(RunLogName, OnlyRealTimesInTheShapeAreRunNames) {
  // The same name with ".new" is the one a log is made under.
  struct row {
    const char16_t* name;
    bool run;
    bool unnamed;
  };
  for (const row& r : {
           row{u"2026-12-22_07.00.46.000443.log", true, false},
           row{u"2024-02-29_23.59.59.000999.log", true, false},
           row{u"2023-02-29_00.00.00.000000.log", false, false},  // no such day
           row{u"2026-13-01_00.00.00.000000.log", false, false},
           row{u"2026-00-01_00.00.00.000000.log", false, false},
           row{u"2026-12-22_24.00.00.000000.log", false, false},
           row{u"2026-12-22_07.60.00.000000.log", false, false},
           row{u"2026-12-22_07.00.60.000000.log", false, false},
           row{u"2026-12-22_07.00.46.001000.log", false, false},  // a millisecond past 999
           row{u"2026-12-22_07.00.46.000443.new", false, true},
           row{u"2023-02-29_00.00.00.000000.new", false, false},
           row{u"2026-12-22_07.00.46.000443.log.new", false, false},
           row{u"2026-12-22_07.00.46.000443.log.log", false, false},
           row{u"2026-12-22_07.00.46.00044.log", false, false},
           row{u"build.log", false, false},
           row{u"old.new", false, false},
           row{u".new", false, false},
           row{u"", false, false},
       }) {
    SCOPED_TRACE(platform::path_to_system(r.name));
    EXPECT_EQ(is_run_log_name(r.name), r.run);
    EXPECT_EQ(is_unnamed_log_name(r.name), r.unnamed);
  }
}

}  // namespace
