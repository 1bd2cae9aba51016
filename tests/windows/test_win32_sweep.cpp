// The run log and the sweep on Windows: logs written through the Win32
// platform under %APPDATA%\<company>\<product>\logs and swept over WinINet
// to servers on loopback, in a private network that
// sweep_in_private_network.sh makes: the collector itself on 127.0.0.1:80,
// over TLS as collector.test on 127.0.0.1:443 (a certificate of an
// authority that the machine trusts) and on 127.0.0.3:443 (one that signs
// itself), and on 127.0.0.2:80 a server of this test's own that
// answers as a failing collector or a captive portal does.
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/process.h"
#include "runlog/log_folder.h"
#include "runlog/log_writer.h"
#include "runlog/run_header.h"
#include "runlog/run_log.h"
#include "shipping/log_sweep.h"
#include "shipping/wininet_transport.h"

// After the core's headers, whose names windows.h defines as macros.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

namespace {

std::wstring wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

// The names of the logs in the folder, live ones included.
std::set<std::u16string> logs_in(const log_folder& folder) {
  std::set<std::u16string> names;
  for (const auto& entry :
       std::filesystem::directory_iterator(wide(std::u16string(folder.path()))))
    names.insert(entry.path().filename().u16string());
  return names;
}

// A company of this process's own under the real application-data folder,
// removed at the end.
class win32_sweep : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::app_data_folder(app_data_), 0);
    std::string name = "SweepTest" + std::to_string(GetCurrentProcessId());
    company_.assign(name.begin(), name.end());
    use_product(u"Product");
    EXPECT_TRUE(std::u16string(folder_.path()).ends_with(u"\\AppData\\Roaming\\" + company_ +
                                                         u"\\Product\\logs"));
  }

  // The logs folder of another product of the company, fresh: no back-off
  // that an earlier sweep left.
  void use_product(const char16_t* product) {
    folder_ = log_folder();
    ASSERT_EQ(folder_.make(app_data_, company_.c_str(), product), 0u);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(wide(std::u16string(app_data_) + u"\\" + company_), ignored);
  }

  // A finished run's log with the header and one line, pending delivery.
  std::u16string write_finished_log() {
    run_log log;
    EXPECT_EQ(log.create(folder_), 0u);
    write_run_header(u"1.2.0.5", u"Product", true);
    log_message("a line of the run");
    std::u16string name = log.name();
    log.close();
    return name;
  }

  platform::error_code sweep(const char16_t* host, bool secure = false) {
    shipping::wininet_transport transport(secure);
    return sweep_logs({.folder = folder_, .host = host, .url = u"/log/v5/",
                       .retention = {.upload = true, .keep = false}},
                      transport);
  }

  platform::wchar app_data_[platform::MAX_PATH_UNITS] = {};
  std::u16string company_;
  log_folder folder_;
};

TEST_F(win32_sweep, DeliversFinishedLogsToTheCollectorAndLeavesALiveOne) {
  const std::u16string finished = write_finished_log();
  // Another instance's log, still open: its share mode keeps the sweep out.
  run_log live;
  ASSERT_EQ(live.create(folder_), 0u);
  log_message("the other instance is still running");
  const std::u16string live_name = live.name();
  ASSERT_NE(live_name, finished);

  EXPECT_EQ(sweep(u"127.0.0.1"), 0u);
  EXPECT_EQ(logs_in(folder_), std::set<std::u16string>{live_name})
      << "the collector's marked answer deletes the finished log";
  log_message("and goes on writing");
  live.close();
}

// Answers every connection on 127.0.0.2:80 with `answer`, once the request's
// head and body are in, until the listener closes.
class scripted_server {
 public:
  explicit scripted_server(std::string answer) : answer_(std::move(answer)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(80);
    inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
    listening_ = bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 listen(listener_, 4) == 0;
    if (listening_) thread_ = std::thread([this] { serve(); });
  }
  bool listening() const { return listening_; }
  // How many requests it has answered.
  int answered() const { return answered_; }

  ~scripted_server() {
    closesocket(listener_);
    if (thread_.joinable()) thread_.join();
    WSACleanup();
  }

 private:
  void serve() {
    for (;;) {
      SOCKET client = accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      std::string request;
      char buffer[4096];
      // The head, then as many body bytes as its Content-Length says.
      for (;;) {
        size_t head_end = request.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          size_t length_at = request.find("Content-Length: ");
          size_t length = length_at < head_end ? std::stoul(request.substr(length_at + 16)) : 0;
          if (request.size() >= head_end + 4 + length) break;
        }
        int n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      // Counted before it goes: the sweep may have the answer, return and
      // ask for the count before this thread runs on.
      ++answered_;
      send(client, answer_.data(), static_cast<int>(answer_.size()), 0);
      shutdown(client, SD_BOTH);
      closesocket(client);
    }
  }

  std::string answer_;
  SOCKET listener_ = INVALID_SOCKET;
  bool listening_ = false;
  std::atomic<int> answered_{0};
  std::thread thread_;
};

TEST_F(win32_sweep, KeepsTheLogsWhenTheAnswerIsNoCollectorsWord) {
  struct row {
    const char* name;
    std::string answer;
  } rows[] = {
      {"a failing collector",
       "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"a captive portal's redirect",
       "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.2/login\r\nContent-Length: 19\r\n"
       "Connection: close\r\n\r\nstored as log 12345"},
  };
  for (const row& r : rows) {
    std::string product = r.name;
    use_product(std::u16string(product.begin(), product.end()).c_str());
    const std::u16string name = write_finished_log();
    {
      scripted_server server(r.answer);
      ASSERT_TRUE(server.listening()) << r.name;
      sweep(u"127.0.0.2");
      EXPECT_EQ(server.answered(), 1) << r.name;
    }
    EXPECT_TRUE(logs_in(folder_).contains(name)) << r.name;
  }
}

TEST_F(win32_sweep, OverTlsDeliversOnlyToACollectorThatTheSystemTrusts) {
  // The system's own verdicts on the certificates, through the one table
  // of WinINet's codes.
  struct row {
    const char* name;
    const char16_t* host;
    shipping::transport_failure expected;
  } rows[] = {
      {"a certificate that signs itself", u"127.0.0.3",
       shipping::transport_failure::certificate_untrusted},
      {"collector.test's certificate at another name", u"127.0.0.1",
       shipping::transport_failure::certificate_name_invalid},
  };
  const char body[] = "not a log";
  shipping::wininet_transport secure(true);
  for (const row& r : rows) {
    shipping::http_request request;
    request.host = r.host;
    request.port = 443;
    request.path = u"/log/v5/";
    request.body = body;
    request.body_length = sizeof body - 1;
    EXPECT_EQ(secure.post(request).failure, r.expected) << r.name;
  }

  const std::u16string untrusted = write_finished_log();
  sweep(u"https://127.0.0.3", true);
  EXPECT_TRUE(logs_in(folder_).contains(untrusted));

  use_product(u"Trusted");
  write_finished_log();
  EXPECT_EQ(sweep(u"https://collector.test", true), 0u);
  EXPECT_TRUE(logs_in(folder_).empty()) << "delivered over TLS and deleted";
}

}  // namespace
