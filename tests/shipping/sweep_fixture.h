// Test support for the sweep's back-off and queue: a log folder in a fresh
// temporary folder with the seam's clock faked, logs written there as real
// files, and a transport that answers from a script and records each upload.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/utf.h"
#include "runlog/log_folder.h"
#include "shipping/http_transport.h"
#include "shipping/log_sweep.h"
#include "shipping/sha256.h"
#include "support/fake_clock.h"
#include "support/file_contents.h"
#include "support/seam.h"
#include "support/temp_folder.h"

// 2026-06-01 00:00:00 UTC.
inline constexpr int64_t start_time = 1780272000;
inline constexpr int64_t day = 24 * 60 * 60;

// Answers each upload from the script, its last answer once the script runs
// out, a 200 as the collector gives it (with the mark that names the digest
// of what was sent), and records the X-Log-Name and X-Logs-Dropped of each
// ("" when not sent).
class scripted_transport final : public shipping::http_transport {
 public:
  struct upload {
    std::string name, dropped;
  };

  explicit scripted_transport(std::vector<shipping::transport_result> script)
      : script_(std::move(script)) {}

  shipping::transport_result post(const shipping::http_request& request) override {
    upload made;
    for (const std::string& line : request.headers) {
      if (line.starts_with("X-Log-Name: ")) made.name = line.substr(12);
      if (line.starts_with("X-Logs-Dropped: ")) made.dropped = line.substr(16);
    }
    uploads.push_back(made);
    shipping::transport_result result = script_[std::min(next_, script_.size() - 1)];
    ++next_;
    result.answer.sent_whole = true;
    if (result.answer.status == 200) {
      result.answer.headers.emplace_back(
          "X-Log-Stored", "sha256=" + shipping::sha256_hex(request.body, request.body_length));
    }
    return result;
  }

  std::vector<upload> uploads;

 private:
  std::vector<shipping::transport_result> script_;
  size_t next_ = 0;
};

inline shipping::transport_result answered(
    uint32_t status, std::vector<std::pair<std::string, std::string>> headers = {}) {
  shipping::transport_result result;
  result.answer.status = status;
  result.answer.headers = std::move(headers);
  result.answer.head_complete = true;
  return result;
}

inline shipping::transport_result failed(shipping::transport_failure failure) {
  return {.failure = failure, .answer = {}};
}

class sweep_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    install_fake_clock(start_time);
  }

  std::string path(const std::string& name) const { return temp_.path() + "/" + name; }

  // A log of `text`, last written at `written` (seconds since 1970) when
  // given.
  void write_log(const std::string& name, const std::string& text, int64_t written = 0) const {
    { std::ofstream(path(name), std::ios::binary) << text; }
    if (written != 0) {
      using namespace std::chrono;
      std::filesystem::last_write_time(path(name),
                                       file_clock::from_sys(sys_seconds{seconds{written}}));
    }
  }

  // The names of the folder's pending logs, sorted.
  std::vector<std::string> pending() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temp_.path())) {
      std::string name = entry.path().filename().string();
      if (name.ends_with(".log")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string state_file() const { return file_contents(path("delivery.state")); }

  platform::error_code sweep(scripted_transport& transport, const queue_bounds& bounds = {},
                             const char16_t* own_crash_log = nullptr) const {
    return sweep_logs(settings(), transport, bounds, own_crash_log);
  }

  sweep_settings settings() const {
    return {.folder = folder, .host = u"127.0.0.1", .url = u"/log/v5/", .retention = {}};
  }

  seam_guard guard_;
  temp_folder temp_{"sweep"};
  log_folder folder{platform::path_from_system(temp_.path().c_str()).c_str()};
};
