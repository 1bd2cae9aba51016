#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/utf.h"
#include "runlog/log_writer.h"
#include "support/seam.h"
#include "support/run_log_file.h"

namespace {

// A run log open on a real file in a temporary folder.
class LogWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(log_.open());
    record_message_boxes();
  }
  std::string contents() const { return log_.contents(); }
  seam_guard guard_;
  run_log_file log_{"log_writer"};
};

TEST_F(LogWriter, LinesAreWrittenAsPrefixMessageAndCrLf) {
  log_line(true, "message", "STUB:stub:");
  log_line(false, "no prefix", "IGNORED:");
  log_line(true, "", "META:stub:");
  log_line(false, "", "IGNORED:");
  log_line(false, "two\nlines\r", "");
  log_raw("cut\0here");
  log_raw("");
  log_message("Cleaning up");
  // Longer than the line buffer on the stack: the same bytes.
  const std::string long_message(3000, 'x');
  log_line(true, long_message.c_str(), "STUB:stub:");
  EXPECT_EQ(contents(),
            "STUB:stub:message\r\nno prefix\r\nMETA:stub:\r\n\r\ntwo\nlines\r\r\ncut"
            "STUB:stub:Cleaning up\r\nSTUB:stub:" + long_message + "\r\n");
  EXPECT_TRUE(recorded_boxes().empty());
}

// One write per line, however long: a process forked from the run's
// writes into the same log, and a line in pieces would let the other's
// lines in between them.
TEST_F(LogWriter, ALineIsOneWriteHoweverLong) {
  static std::vector<std::string> writes;
  writes.clear();
  platform::ops().write_file = [](platform::file_handle file, const void* data, uint32_t size,
                                  uint32_t* written) {
    writes.emplace_back(static_cast<const char*>(data), size);
    return platform::system_ops().write_file(file, data, size, written);
  };
  const std::string long_text(300000, 'x');
  log_line(true, "message", "STUB:stub:");
  log_line(false, long_text.c_str(), "IGNORED:");
  log_text_line("text\0with a NUL", 15);
  log_text_line(long_text.data(), long_text.size());
  EXPECT_EQ(writes, (std::vector<std::string>{"STUB:stub:message\r\n", long_text + "\r\n",
                                              std::string("text\0with a NUL\r\n", 17),
                                              long_text + "\r\n"}));
}

// A process whose id is not the one that opened the log is a forked child:
// each of its lines, short or long, begins with its tag.
TEST_F(LogWriter, AForkedChildsLinesCarryItsProcessId) {
  static uint32_t pid;
  pid = platform::system_ops().process_id();
  platform::ops().process_id = [] { return pid; };
  ASSERT_TRUE(log_.open());
  log_message("the run's line");
  pid = 4242;
  const std::string long_text(5000, 'y');
  log_message("the child's line");
  log_line(false, long_text.c_str(), "");
  log_text_line("from stub.log", 13);
  EXPECT_EQ(contents(),
            "STUB:stub:the run's line\r\n"
            "[pid 4242] STUB:stub:the child's line\r\n"
            "[pid 4242] " +
                long_text +
                "\r\n"
                "[pid 4242] from stub.log\r\n");
}

TEST_F(LogWriter, WideLinesAreConvertedToUtf8) {
  log_wide_line(true, u"caf\u00e9 \U0001F600", u"META:stub:");
  log_wide_line(false, u"lone \xD800 end", u"IGNORED:");
  EXPECT_EQ(contents(),
            "META:stub:caf\xC3\xA9 \xF0\x9F\x98\x80\r\n"
            "lone \xEF\xBF\xBD end\r\n");
}

TEST(ToUtf8, GivesTheConvertedBytesWithTheirTerminator) {
  struct row {
    std::u16string wide;
    std::string utf8;
  };
  for (const row& r : {row{u"", ""}, row{u"A\u00e9", "A\xC3\xA9"},
                       row{u"\U0001F600", "\xF0\x9F\x98\x80"}, row{u"\xDC80x", "\xEF\xBF\xBDx"}}) {
    char* converted = to_utf8(r.wide.c_str());
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(std::string(converted), r.utf8);
    std::free(converted);
  }
}

TEST(LogWriterClosed, WritesNothingAndShowsNothingWhileNoLogIsOpen) {
  seam_guard guard;
  record_message_boxes();
  static int writes;
  writes = 0;
  platform::ops().write_file = [](platform::file_handle, const void*, uint32_t, uint32_t*) {
    ++writes;
    return platform::ERROR_SUCCESS;
  };
  write_log_to(platform::INVALID_FILE);
  log_line(true, "a", "b");
  log_wide_line(true, u"a", u"b");
  log_raw("c");
  EXPECT_EQ(writes, 0);
  EXPECT_TRUE(recorded_boxes().empty());
}

// A disk that refuses writes: the first failure of the run shows the box,
// every later one is dropped silently, and the writer keeps trying, so that
// the log goes on once the disk has room again.
TEST_F(LogWriter, OnlyTheFirstFailedWriteOfTheRunShowsTheBox) {
  static bool full;
  full = true;
  platform::ops().write_file = [](platform::file_handle file, const void* data, uint32_t size,
                                  uint32_t* written) {
    if (!full) return platform::system_ops().write_file(file, data, size, written);
    *written = 0;
    return platform::ERROR_DISK_FULL;
  };
  const std::string box = "Failed to write to the log, even though it was opened successfully";
  log_line(true, "message", "STUB:stub:");
  EXPECT_EQ(recorded_boxes(), std::vector<std::string>{box});
  log_line(false, "message", "STUB:stub:");
  log_raw("piece");
  full = false;
  log_message("room again");
  full = true;
  log_raw("full again");
  EXPECT_EQ(recorded_boxes().size(), 1u);
  EXPECT_EQ(contents(), "STUB:stub:room again\r\n");
}

}  // namespace
