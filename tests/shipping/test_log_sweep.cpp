// The log sweep against a run log that is being made: another run's exit
// that sweeps the folder at the moment between the log's creation and its
// lock. The moment is made exact through the seam: the creation of the run
// log is done here, unlocked, then the sweep runs, then the lock is taken,
// as the system would do it in three steps. The uploads are recorded by the
// transport and answered as stored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "platform/utf.h"
#include "runlog/log_writer.h"
#include "runlog/run_log.h"
#include "shipping/log_sweep.h"
#include "shipping/sha256.h"
#include "support/fake_clock.h"
#include "support/file_contents.h"
#include "support/seam.h"
#include "support/temp_folder.h"

namespace {

// Records the X-Log-Name of each upload, or "(none)", and answers as the
// collector does when it has stored the log.
class recording_transport final : public shipping::http_transport {
 public:
  shipping::transport_result post(const shipping::http_request& request) override {
    std::string name = "(none)";
    for (const std::string& line : request.headers) {
      if (line.rfind("X-Log-Name: ", 0) == 0) name = line.substr(12);
    }
    uploads.push_back(name);
    shipping::transport_result result;
    result.answer.status = 200;
    result.answer.headers = {
        {"X-Log-Stored", "sha256=" + shipping::sha256_hex(request.body, request.body_length)}};
    result.answer.head_complete = true;
    result.answer.sent_whole = true;
    return result;
  }
  std::vector<std::string> uploads;
};

// Where the sweep between the steps goes.
recording_transport* transport = nullptr;
sweep_settings* settings = nullptr;

// The run log's creation in its steps, with another exit's sweep between the
// creation and the lock. Every other open goes to the system.
platform::error_code create_then_sweep_then_lock(platform::folder_handle folder,
                                                 const char16_t* path, uint32_t access,
                                                 uint32_t share, uint32_t disposition,
                                                 platform::file_handle* out) {
  if (disposition != platform::CREATE_NEW)
    return platform::system_ops().create_file(folder, path, access, share, disposition, out);
  platform::ops().create_file = platform::system_ops().create_file;
  int fd = openat(static_cast<int>(folder), platform::path_to_system(path).c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return platform::ERROR_ACCESS_DENIED;
  sweep_logs(*settings, *transport);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return platform::ERROR_SHARING_VIOLATION;
  }
  *out = fd;
  return platform::ERROR_SUCCESS;
}

TEST(LogSweep, ANewLogIsNeitherReadNorDeletedByASweepBeforeItIsLocked) {
  seam_guard guard;
  temp_folder temp("log_sweep");
  ASSERT_FALSE(temp.path().empty());
  // A day before, well within the queue's age bound.
  const std::string earlier = run_log_name_at(std::time(nullptr) - 24 * 60 * 60);
  std::ofstream(temp.path() + "/" + earlier) << "an earlier run's log\r\n";

  log_folder folder(platform::path_from_system(temp.path().c_str()).c_str());
  sweep_settings between{
      .folder = folder, .host = u"127.0.0.1", .url = u"/log/v5/", .retention = {}};
  recording_transport recorder;
  settings = &between;
  transport = &recorder;
  platform::ops().create_file = create_then_sweep_then_lock;

  run_log log;
  ASSERT_EQ(log.create(folder), 0u);
  log_message("the new run's line");
  log.close();

  // The sweep between took the earlier log alone, and left the new one whole.
  EXPECT_EQ(recorder.uploads, std::vector<std::string>{earlier});
  std::string name = platform::path_to_system(log.name());
  EXPECT_EQ(file_contents(temp.path() + "/" + name), "STUB:stub:the new run's line\r\n");
  EXPECT_NE(access((temp.path() + "/" + earlier).c_str(), F_OK), 0);
}

}  // namespace
