#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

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
  EXPECT_EQ(contents(),
            "STUB:stub:message\r\nno prefix\r\nMETA:stub:\r\n\r\ntwo\nlines\r\r\ncut"
            "STUB:stub:Cleaning up\r\n");
  EXPECT_TRUE(recorded_boxes().empty());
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
  run_log = platform::INVALID_FILE;
  log_line(true, "a", "b");
  log_wide_line(true, u"a", u"b");
  log_raw("c");
  EXPECT_EQ(writes, 0);
  EXPECT_TRUE(recorded_boxes().empty());
}

// A disk that refuses every write: each piece of a line shows its own box,
// and the writer keeps trying on the next call.
TEST_F(LogWriter, EveryFailedWriteShowsItsOwnBox) {
  platform::ops().write_file = [](platform::file_handle, const void*, uint32_t, uint32_t* written) {
    *written = 0;
    return platform::ERROR_DISK_FULL;
  };
  const std::string box = "Failed to write to the log, even though it was opened successfully";
  log_line(true, "message", "STUB:stub:");
  EXPECT_EQ(recorded_boxes(), std::vector<std::string>(3, box));
  log_line(false, "message", "STUB:stub:");
  EXPECT_EQ(recorded_boxes().size(), 5u);
  log_raw("piece");
  EXPECT_EQ(recorded_boxes().size(), 6u);
  EXPECT_EQ(contents(), "");
}

}  // namespace
