/*
 * Checks the platform layer's file, folder, search and mapping calls on real files in a temporary
 * folder. The layer is called with Windows-style access, sharing and error codes, while plain
 * POSIX calls set up links, times and folders and confirm what is left on disk. Most tests go
 * through a fixture that turns short names into full paths and checks the expected error of each
 * open as it happens. The sharing tests depend on the order of opens and closes, since a handle
 * holds its claim on a file until it is closed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/directory.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/mapped_file.h"
#include "platform/unix_time.h"
#include "platform/utf.h"
#include "support/file_contents.h"
#include "support/temp_folder.h"

using namespace platform;

namespace {

class Files : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.empty()); }
  std::u16string path(const std::string& name) {
    return path_from_system((folder_ + "/" + name).c_str());
  }
  // Checks the outcome against expected and returns the handle. Tests that expect a failure ignore
  // the result. The check does not stop the test, so a wrong code is reported with the file's name
  // and the remaining steps still run. The path is complete, hence ANY_FOLDER instead of an open
  // folder.
  file_handle open(const std::string& name, uint32_t access, uint32_t share, uint32_t disposition,
                   error_code expected = ERROR_SUCCESS) {
    file_handle file = INVALID_FILE;
    EXPECT_EQ(create_file(ANY_FOLDER, path(name).c_str(), access, share, disposition, &file),
              expected)
        << name;
    return file;
  }
  // Requires the whole text to be written in one call. A failed ASSERT here leaves only this
  // helper, so the calling test goes on and its later checks fail too.
  void write_text(file_handle file, const std::string& text) {
    uint32_t written = 0;
    ASSERT_EQ(write_file(file, text.data(), static_cast<uint32_t>(text.size()), &written), 0u);
    ASSERT_EQ(written, text.size());
  }
  temp_folder temp_{"platform_files"};
  // Refers to the path inside temp_, so it has to be declared after it: members are initialized in
  // the order of their declaration.
  const std::string& folder_ = temp_.path();
};

// The sharing that writers pass. It admits other readers and writers but not deletion, and it does
// not help a reader that itself passes only FILE_SHARE_READ, because that reader refuses the
// writer already there.
constexpr uint32_t share_rw = FILE_SHARE_READ | FILE_SHARE_WRITE;

TEST_F(Files, WriteReadSizeAndModes) {
  file_handle log = open("a.log", GENERIC_WRITE, share_rw, CREATE_NEW);
  write_text(log, "hello");
  EXPECT_EQ(flush_file(log), 0u);
  uint64_t size = 0;
  EXPECT_EQ(file_size(log, &size), 0u);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(close_file(log), 0u);

  struct stat st;
  ASSERT_EQ(stat((folder_ + "/a.log").c_str(), &st), 0);
  // A created file is readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  file_handle reader = open("a.log", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  char buffer[16] = {};
  uint32_t read = 0;
  EXPECT_EQ(read_file(reader, buffer, sizeof buffer, &read), 0u);
  EXPECT_EQ(std::string(buffer, read), "hello");
  // The position counts from the start of the file: 2 in "hello" leaves "llo". Reading fewer bytes
  // than the buffer holds is a success, and the count tells how many arrived.
  EXPECT_EQ(seek_file(reader, 2), 0u);
  EXPECT_EQ(read_file(reader, buffer, sizeof buffer, &read), 0u);
  EXPECT_EQ(std::string(buffer, read), "llo");
  close_file(reader);
}

TEST_F(Files, CreateErrorsUseWindowsCodes) {
  close_file(open("taken.log", GENERIC_WRITE, share_rw, CREATE_NEW));
  open("taken.log", GENERIC_WRITE, share_rw, CREATE_NEW, ERROR_FILE_EXISTS);
  open("missing.log", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND);
  // A missing parent folder is told apart from a missing file, and CREATE_ALWAYS does not create
  // the folders above the file.
  open("no/such/folder.log", GENERIC_WRITE, share_rw, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND);
  ASSERT_EQ(create_directory(path("sub").c_str()), 0u);
  open("sub", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED);
  EXPECT_EQ(create_directory(path("sub").c_str()), ERROR_ALREADY_EXISTS);
  // The name is taken by a file, not a folder, and the error is the same.
  EXPECT_EQ(create_directory(path("taken.log").c_str()), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(create_directory(path("x/y").c_str()), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(delete_file(ANY_FOLDER, path("missing.log").c_str()), ERROR_FILE_NOT_FOUND);
}

// Another instance's live log is neither read, emptied nor deleted.
TEST_F(Files, AnOpenWriterExcludesReadersAndDeletes) {
  file_handle live = open("live.log", GENERIC_WRITE, share_rw, CREATE_NEW);
  write_text(live, "line\r\n");
  open("live.log", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, ERROR_SHARING_VIOLATION);
  // CREATE_ALWAYS would empty the file, so the refusal must come before any truncation. The size
  // read below proves it: "line" and its two line-end characters are still 6 bytes.
  open("live.log", GENERIC_WRITE, share_rw, CREATE_ALWAYS, ERROR_SHARING_VIOLATION);
  EXPECT_EQ(delete_file(ANY_FOLDER, path("live.log").c_str()), ERROR_SHARING_VIOLATION);
  uint64_t size = 0;
  file_size(live, &size);
  EXPECT_EQ(size, 6u);
  close_file(live);

  file_handle reader = open("live.log", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  // A reader blocks the delete as well, since it shares reading only. Once it is closed, the same
  // call succeeds.
  EXPECT_EQ(delete_file(ANY_FOLDER, path("live.log").c_str()), ERROR_SHARING_VIOLATION);
  close_file(reader);
  EXPECT_EQ(delete_file(ANY_FOLDER, path("live.log").c_str()), 0u);
  EXPECT_NE(access((folder_ + "/live.log").c_str(), F_OK), 0);
}

// The sweep's hold on a log: no other handle of the product's, and the
// holder's delete removes the file that it holds and no other.
TEST_F(Files, AReaderThatSharesNothingHoldsTheFileAlone) {
  close_file(open("a.log", GENERIC_WRITE, share_rw, CREATE_NEW));
  // Sharing 0 refuses every later open, even one that asks for the same access and sharing.
  file_handle held = open("a.log", GENERIC_READ, 0, OPEN_EXISTING);
  open("a.log", GENERIC_READ, 0, OPEN_EXISTING, ERROR_SHARING_VIOLATION);
  open("a.log", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, ERROR_SHARING_VIOLATION);
  open("a.log", GENERIC_WRITE, share_rw, OPEN_EXISTING, ERROR_SHARING_VIOLATION);
  EXPECT_EQ(delete_file(ANY_FOLDER, path("a.log").c_str()), ERROR_SHARING_VIOLATION);
  // The plain delete by path was just refused because of this very handle. The holder passes its
  // handle along, so its own hold does not stand in the way.
  EXPECT_EQ(delete_open_file(held, ANY_FOLDER, path("a.log").c_str()), 0u);
  EXPECT_NE(access((folder_ + "/a.log").c_str(), F_OK), 0);
  EXPECT_EQ(delete_open_file(held, ANY_FOLDER, path("a.log").c_str()), ERROR_FILE_NOT_FOUND);
  // A path that names another file now: that file stays.
  close_file(open("a.log", GENERIC_WRITE, share_rw, CREATE_NEW));
  // The handle still refers to the deleted file, which keeps that file's inode from being reused,
  // so the new file at the same path can be told from it.
  EXPECT_EQ(delete_open_file(held, ANY_FOLDER, path("a.log").c_str()), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(access((folder_ + "/a.log").c_str(), F_OK), 0);
  close_file(held);
}

TEST_F(Files, AMoveNeverReplacesAnotherFile) {
  file_handle mine = open("mine.new", GENERIC_WRITE, share_rw, CREATE_NEW);
  file_handle theirs = open("taken.log", GENERIC_WRITE, share_rw, CREATE_NEW);
  write_text(theirs, "theirs");
  close_file(theirs);
  // The refused move must leave mine.new where it was, as the next move takes it from there. Its
  // handle stays open through both.
  EXPECT_EQ(move_file(ANY_FOLDER, path("mine.new").c_str(), path("taken.log").c_str()),
            ERROR_ALREADY_EXISTS);
  EXPECT_EQ(move_file(ANY_FOLDER, path("mine.new").c_str(), path("free.log").c_str()), 0u);
  // The handle moves with the file, and keeps its lock there.
  write_text(mine, "mine");
  open("free.log", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, ERROR_SHARING_VIOLATION);
  close_file(mine);
  EXPECT_EQ(file_contents(folder_ + "/taken.log"), "theirs");
  EXPECT_EQ(file_contents(folder_ + "/free.log"), "mine");
  EXPECT_NE(access((folder_ + "/mine.new").c_str(), F_OK), 0);
  EXPECT_EQ(move_file(ANY_FOLDER, path("mine.new").c_str(), path("other.log").c_str()),
            ERROR_FILE_NOT_FOUND);
}

// The delivery state is replaced whole: a reader finds the old file or the
// new one at the name.
TEST_F(Files, AReplacingMoveTakesThePlaceOfTheFileThere) {
  { std::ofstream(folder_ + "/state") << "old"; }
  { std::ofstream(folder_ + "/state.tmp") << "new"; }
  // Unlike move_file, this takes a name that is in use. The source name is gone afterwards, so
  // repeating the move finds no file.
  EXPECT_EQ(move_file_replacing(ANY_FOLDER, path("state.tmp").c_str(), path("state").c_str()), 0u);
  EXPECT_EQ(file_contents(folder_ + "/state"), "new");
  EXPECT_NE(access((folder_ + "/state.tmp").c_str(), F_OK), 0);
  EXPECT_EQ(move_file_replacing(ANY_FOLDER, path("state.tmp").c_str(), path("state").c_str()),
            ERROR_FILE_NOT_FOUND);
  // Here the source exists and the target's folder does not, which gives the path error rather
  // than the file error.
  EXPECT_EQ(move_file_replacing(ANY_FOLDER, path("state").c_str(), path("no/state").c_str()),
            ERROR_PATH_NOT_FOUND);
}

TEST_F(Files, TheWriteTimeIsTheLastWriteInUtc) {
  file_handle log = open("old.log", GENERIC_WRITE, share_rw, CREATE_NEW);
  // The first entry is the access time, the second the write time. They differ only by 250000000
  // ns, so the 250 milliseconds expected below show that the write time was read.
  const timespec times[2] = {{951827696, 0}, {951827696, 250000000}};
  ASSERT_EQ(futimens(static_cast<int>(log), times), 0);
  system_time time{};
  EXPECT_EQ(file_write_time(log, &time), 0u);
  close_file(log);
  EXPECT_EQ((std::vector<int>{time.year, time.month, time.day, time.hour, time.minute,
                              time.second, time.milliseconds}),
            (std::vector<int>{2000, 2, 29, 12, 34, 56, 250}));
  // The milliseconds are dropped: 12:34:56.250 gives the same count as 12:34:56.
  EXPECT_EQ(unix_seconds(time), 951827696);
}

// Times before 1970, in a leap year's February and past 2^31 seconds.
TEST(UnixTime, SecondsOfUtcTimes) {
  // The third field of system_time is the day of the week, counted from Sunday as 0, so {1970, 1,
  // 4, 1, ...} is Thursday, 1 January. Its 999 milliseconds still give second 0, and one second
  // before 1970 gives -1.
  struct {
    system_time time;
    int64_t seconds;
  } cases[] = {
      {{1970, 1, 4, 1, 0, 0, 0, 999}, 0},
      {{1969, 12, 3, 31, 23, 59, 59, 0}, -1},
      {{2000, 2, 2, 29, 12, 34, 56, 0}, 951827696},
      {{2038, 1, 2, 19, 3, 14, 8, 0}, int64_t{1} << 31},
  };
  for (const auto& c : cases) EXPECT_EQ(unix_seconds(c.time), c.seconds) << c.seconds;
}

// A link named like a log is not opened, whatever it points to, and a
// delete removes the link alone.
TEST_F(Files, ALinkIsNeverFollowed) {
  std::string outside = folder_ + "/outside.txt";
  { std::ofstream(outside) << "not a log"; }
  ASSERT_EQ(symlink(outside.c_str(), (folder_ + "/x.log").c_str()), 0);
  open("x.log", GENERIC_READ, 0, OPEN_EXISTING, ERROR_CANT_RESOLVE_FILENAME);
  // Following the link here would empty the file outside, which is why its contents are compared
  // at the end.
  open("x.log", GENERIC_WRITE, share_rw, CREATE_ALWAYS, ERROR_CANT_RESOLVE_FILENAME);
  EXPECT_EQ(delete_file(ANY_FOLDER, path("x.log").c_str()), 0u);
  EXPECT_EQ(file_contents(outside), "not a log");
}

TEST_F(Files, CreateAlwaysEmptiesAClosedFile) {
  file_handle first = open("a.log", GENERIC_WRITE, share_rw, CREATE_NEW);
  write_text(first, "old");
  close_file(first);
  file_handle again = open("a.log", GENERIC_WRITE, share_rw, CREATE_ALWAYS);
  // Starts at 1 so that a call that leaves it untouched cannot pass for an empty file.
  uint64_t size = 1;
  file_size(again, &size);
  EXPECT_EQ(size, 0u);
  close_file(again);
}

TEST_F(Files, SearchYieldsMatchesWithTheirDirectoryAttribute) {
  for (const char* name : {"1.log", "2.log", "notes.txt"})
    close_file(open(name, GENERIC_WRITE, share_rw, CREATE_NEW));
  ASSERT_EQ(create_directory(path("x.log").c_str()), 0u);

  find_handle search;
  find_entry entry;
  // A set, because the order in which a folder lists its entries is not fixed. The flag beside
  // each name shows that the folder x.log matches the pattern too and is marked as a directory.
  std::set<std::pair<std::string, bool>> seen;
  ASSERT_EQ(find_first_file(ANY_FOLDER, path("*.log").c_str(), &search, &entry), 0u);
  error_code result;
  // find_first_file has already filled the entry, so it is recorded before the next one is asked
  // for. The loop ends on any error, and the check after it makes sure that the error was the
  // plain end of the list.
  do seen.insert({path_to_system(entry.name), entry.is_directory});
  while ((result = find_next_file(search, &entry)) == 0);
  find_close(search);
  EXPECT_EQ(result, ERROR_NO_MORE_FILES);
  EXPECT_EQ(seen, (std::set<std::pair<std::string, bool>>{
                      {"1.log", false}, {"2.log", false}, {"x.log", true}}));

  // A pattern without matches in an existing folder and a folder that does not exist give
  // different errors.
  EXPECT_EQ(find_first_file(ANY_FOLDER, path("*.none").c_str(), &search, &entry),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(find_first_file(ANY_FOLDER, path("missing/*.log").c_str(), &search, &entry),
            ERROR_PATH_NOT_FOUND);
}

// Every write of an appending handle lands at the end, wherever the
// position was put.
TEST_F(Files, AnAppendingHandleWritesAtTheEnd) {
  file_handle log = open("a.log", FILE_APPEND_DATA, share_rw, CREATE_NEW);
  write_text(log, "first\n");
  // With an ordinary write handle the next write would start at position 0 and overwrite "first".
  ASSERT_EQ(seek_file(log, 0), 0u);
  write_text(log, "second\n");
  close_file(log);
  EXPECT_EQ(file_contents(folder_ + "/a.log"), "first\nsecond\n");
}

// The open folder is the one opened: a link at its last level is refused,
// one higher up followed; its files are reached by name through it even
// after its path names another folder.
TEST_F(Files, AnOpenFolderIsTheOneOpened) {
  ASSERT_EQ(mkdir((folder_ + "/real").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((folder_ + "/real/logs").c_str(), 0700), 0);
  ASSERT_EQ(symlink((folder_ + "/real").c_str(), (folder_ + "/linked").c_str()), 0);
  ASSERT_EQ(symlink((folder_ + "/real/logs").c_str(), (folder_ + "/logs-link").c_str()), 0);
  { std::ofstream(folder_ + "/file") << "a file"; }
  folder_handle folder = INVALID_FOLDER;
  // A refused open leaves the handle at INVALID_FOLDER.
  EXPECT_EQ(open_folder(path("logs-link").c_str(), &folder), ERROR_CANT_RESOLVE_FILENAME);
  EXPECT_EQ(folder, INVALID_FOLDER);
  EXPECT_EQ(open_folder(path("file").c_str(), &folder), ERROR_DIRECTORY);
  EXPECT_EQ(open_folder(path("missing").c_str(), &folder), ERROR_PATH_NOT_FOUND);
  unique_folder logs;
  // The link is in the middle of this path, so it is followed and the folder opened is real/logs.
  ASSERT_EQ(open_folder(path("linked/logs").c_str(), logs.out()), 0u);

  // The open folder now lives at "moved", and a new, empty folder takes over its old path. Any
  // call that looked the path up again would work in the wrong folder, which the last check would
  // show as a folder that is not empty.
  ASSERT_EQ(rename((folder_ + "/real/logs").c_str(), (folder_ + "/moved").c_str()), 0);
  ASSERT_EQ(mkdir((folder_ + "/real/logs").c_str(), 0700), 0);
  file_handle file = INVALID_FILE;
  // The names from here on are relative to the open folder, so creating, moving, searching and
  // deleting all happen in "moved".
  ASSERT_EQ(create_file(logs.get(), u"a.new", GENERIC_WRITE, share_rw, CREATE_NEW, &file), 0u);
  write_text(file, "held");
  EXPECT_EQ(move_file(logs.get(), u"a.new", u"a.log"), 0u);
  close_file(file);
  find_handle search;
  find_entry entry;
  ASSERT_EQ(find_first_file(logs.get(), u"*.log", &search, &entry), 0u);
  EXPECT_EQ(path_to_system(entry.name), "a.log");
  find_close(search);
  EXPECT_EQ(file_contents(folder_ + "/moved/a.log"), "held");
  EXPECT_EQ(delete_file(logs.get(), u"a.log"), 0u);
  EXPECT_NE(access((folder_ + "/moved/a.log").c_str(), F_OK), 0);
  EXPECT_TRUE(std::filesystem::is_empty(folder_ + "/real/logs"));
}

TEST_F(Files, MapsWholeRegularFilesOnly) {
  file_handle archive = open("lib.dll", GENERIC_WRITE, share_rw, CREATE_NEW);
  write_text(archive, "the archive");
  close_file(archive);
  close_file(open("empty", GENERIC_WRITE, share_rw, CREATE_NEW));
  ASSERT_EQ(symlink((folder_ + "/lib.dll").c_str(), (folder_ + "/link").c_str()), 0);
  ASSERT_EQ(mkdir((folder_ + "/folder").c_str(), 0700), 0);
  {
    mapped_file file;
    ASSERT_EQ(file.map(path("lib.dll").c_str()), ERROR_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.view().data), file.view().size),
              "the archive");
    // Mapped again: the first view is released, the second one kept.
    ASSERT_EQ(file.map(path("lib.dll").c_str()), ERROR_SUCCESS);
    // "the archive" is 11 bytes long, so the second view again covers the whole file.
    EXPECT_EQ(file.view().size, 11u);
  }
  // No view is left of an empty or a missing file.
  for (const auto& [name, error] : std::vector<std::pair<std::string, error_code>>{
           {"empty", ERROR_SUCCESS}, {"missing", ERROR_FILE_NOT_FOUND}}) {
    // Mapping an empty file succeeds, yet its view is null with size 0, just as after a failure.
    // The error code alone tells the two apart, and a caller must not take success as a promise of
    // data.
    mapped_file file;
    EXPECT_EQ(file.map(path(name).c_str()), error) << name;
    EXPECT_EQ(file.view().data, nullptr) << name;
    EXPECT_EQ(file.view().size, 0u) << name;
  }
  // The link points to a file that maps well by its own name, so its failure comes from being a
  // link. Which error is given is left open; only the failure and the absence of a view are
  // required.
  for (const char* name : {"link", "folder"}) {
    mapped_file file;
    EXPECT_NE(file.map(path(name).c_str()), ERROR_SUCCESS) << name;
    EXPECT_EQ(file.view().data, nullptr) << name;
  }
}


}  // namespace
