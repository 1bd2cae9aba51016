#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/detached.h"
#include "platform/utf.h"
#include "support/temp_folder.h"

using namespace platform;

namespace {

std::string link_of(int fd) {
  char target[256];
  ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

TEST(SealedBlock, ReadsBackOnlyABlockThatItMade) {
  const std::string bytes = "settings of the block";
  platform::file_handle block = INVALID_FILE;
  ASSERT_EQ(make_sealed_block(bytes.data(), static_cast<uint32_t>(bytes.size()), &block), 0u);
  unique_file owned(block);
  char out[64];
  uint32_t size = 0;
  ASSERT_EQ(read_sealed_block(block, out, sizeof out, &size), 0u);
  EXPECT_EQ(std::string(out, size), bytes);
  EXPECT_EQ(read_sealed_block(block, out, 4, &size), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(write(static_cast<int>(block), "x", 1), -1);

  // The same bytes in a file, and in a memory file of the block's own name
  // that is not sealed: neither is a block.
  temp_folder temp{"platform_detached"};
  std::string path = temp.path() + "/block";
  int file = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  std::string name = link_of(static_cast<int>(block));
  ASSERT_EQ(name.rfind("/memfd:", 0), 0u) << name;
  name = name.substr(7, name.size() - 7 - std::string(" (deleted)").size());
  int unsealed = memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  for (int fd : {file, unsealed}) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(read_sealed_block(fd, out, sizeof out, &size), ERROR_INVALID_DATA) << link_of(fd);
    close(fd);
  }
}

TEST(StartDetached, AProcessOfItsOwnSessionWithOnlyTheHandlesGiven) {
  // The started shell tells, through the pipe it is handed as descriptor 5,
  // its process and session, what its standard input is, and which
  // descriptors it has (less the shell's own, which it keeps from 10 up);
  // a descriptor of this process left inheritable is not among them.
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  int inheritable = fcntl(ends[1], F_DUPFD, 7);
  detached_command command;
  command.make(u"/bin/sh",
               {"sh", "-c",
                "read -r pid _ _ _ _ sid _ < /proc/$$/stat; echo $pid $sid >&5;"
                " readlink /proc/$$/fd/0 >&5; ls /proc/$$/fd | grep -v '^[1-9][0-9]' >&5"});
  detached_start start;
  command.fill(&start);
  start.handles[0] = {.handle = ends[1], .number = 5};
  start.handle_count = 1;
  ASSERT_EQ(start_detached(start), 0u);
  close(ends[1]);
  close(inheritable);
  std::string told;
  char buffer[256];
  for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) told.append(buffer, n);
  close(ends[0]);
  std::string expected_tail = "\n/dev/null\n0\n1\n2\n5\n";
  ASSERT_GT(told.size(), expected_tail.size()) << told;
  EXPECT_EQ(told.substr(told.size() - expected_tail.size()), expected_tail) << told;
  const std::string ids = told.substr(0, told.size() - expected_tail.size());
  const std::string pid = ids.substr(0, ids.find(' ')), sid = ids.substr(ids.find(' ') + 1);
  EXPECT_EQ(sid, pid) << told;  // the leader of a session of its own
  EXPECT_NE(sid, std::to_string(getsid(0))) << told;
}

TEST(StartDetached, AnExecutableThatCannotRunIsAFailure) {
  detached_command command;
  command.make(u"/nonexistent/program", {"program"});
  detached_start start;
  command.fill(&start);
  EXPECT_EQ(start_detached(start), ERROR_FILE_NOT_FOUND);
}

}  // namespace
