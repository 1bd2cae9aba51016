// The run log on a disk that is full, through the Win32 platform: the
// system's own refusal of a write (on_full_disk.sh gives the folder on a
// file system that the test fills) shows the box once in the run, and the
// log goes on once the disk has room again. Only the box is recorded.
#include "platform/file.h"
#include "runlog/log_folder.h"
#include "runlog/log_writer.h"
#include "runlog/run_log.h"
#include "support/seam.h"

// After the core's headers, whose names windows.h defines as macros.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string contents(const log_folder& folder, const char16_t* name) {
  platform::unique_file file;
  if (platform::create_file(folder.handle(), name, platform::GENERIC_READ, platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE,
                            platform::OPEN_EXISTING, file.out()) != 0)
    return "<unreadable>";
  char buffer[4096];
  uint32_t got = 0;
  platform::read_file(file.get(), buffer, sizeof buffer, &got);
  return std::string(buffer, got);
}

TEST(Win32FullDisk, OnlyTheFirstWriteThatTheSystemRefusesShowsTheBox) {
  const char* where = std::getenv("FULL_DISK_FOLDER");
  ASSERT_NE(where, nullptr) << "run by on_full_disk.sh";
  const std::u16string path(where, where + std::strlen(where));
  log_folder folder(path.c_str());
  ASSERT_NE(folder.handle(), platform::INVALID_FOLDER);
  seam_guard guard;
  record_message_boxes();
  run_log log;
  ASSERT_EQ(log.create(folder), 0u);
  const std::u16string name = log.name();

  // Everything else the file system holds.
  platform::unique_file filler;
  ASSERT_EQ(platform::create_file(folder.handle(), u"filler", platform::GENERIC_WRITE, 0, platform::CREATE_NEW,
                                  filler.out()),
            0u);
  const std::string block(4096, 'x');
  platform::error_code refused = 0;
  for (int i = 0; i < 1024 && refused == 0; ++i)
    refused = platform::write_file(filler.get(), block.data(), block.size(), nullptr);
  ASSERT_EQ(refused, platform::ERROR_DISK_FULL);

  log_message("lost");
  log_message("lost too");
  EXPECT_EQ(recorded_boxes(), std::vector<std::string>{
                                  "Failed to write to the log, even though it was opened "
                                  "successfully"});
  filler.reset();
  ASSERT_EQ(platform::delete_file(folder.handle(), u"filler"), 0u);
  log_message("room again");
  log.close();
  EXPECT_EQ(recorded_boxes().size(), 1u);
  EXPECT_EQ(contents(folder, name.c_str()), "STUB:stub:room again\r\n");
}

}  // namespace
