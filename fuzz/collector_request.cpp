// The collector's request handling: one HTTP request, as a client sends it,
// through the server library's parser and the collector's own handlers (the
// upload path, the pages and the JSON interface), against a store in a
// temporary folder.
#include <lzo/lzoconf.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "collector/http_handlers.h"
#include "collector/sqlite_log_store.h"
#include "collector/options.h"

namespace {

// The request's bytes as the connection would deliver them; the answer is
// collected and dropped.
class request_stream : public httplib::Stream {
 public:
  request_stream(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool is_readable() const override { return true; }
  bool is_writable() const override { return true; }
  ssize_t read(char* out, size_t size) override {
    size_t n = std::min(size, size_ - at_);
    std::memcpy(out, data_ + at_, n);
    at_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* data, size_t size) override {
    answer_.append(data, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 40000;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 80;
  }
  socket_t socket() const override { return INVALID_SOCKET; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  std::string answer_;
};

// The server library keeps its request processing for its subclasses.
class request_server : public httplib::Server {
 public:
  void serve(request_stream& stream) {
    bool closed = false;
    process_request(stream, true, closed, nullptr);
  }
};

collector_options options;
std::unique_ptr<log_store> store;
request_server* server;
std::string folder;

// The store goes with the run that made it (a run that fails keeps it).
void remove_store() {
  store.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (lzo_init() != LZO_E_OK) __builtin_trap();
  // The collector's own defaults, but for log limits small enough that a
  // frame declaring the most does not slow the run down (and that a log cut
  // to its head and tail is reached).
  const char* argv[] = {"collector", "--max-log-size=256K", "--hard-log-limit=1M"};
  std::string error;
  if (!parse_options(3, argv, &options, &error)) __builtin_trap();
  // A store in memory-backed space where there is one: it syncs every log.
  const char* base = std::getenv("TMPDIR");
  folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : base ? base : "/tmp";
  folder += "/collector-fuzz-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) __builtin_trap();
  options.db_path = folder + "/collector.db";
  store = open_sqlite_store(options.db_path, &error);
  if (!store) __builtin_trap();
  std::atexit(remove_store);
  server = new request_server;
  install_handlers(server, options, store.get());
  // One line per upload goes to standard error; thousands a second would
  // drown the fuzzer's own output, which keeps its stream of its own.
  stderr = std::fopen("/dev/null", "w");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  request_stream stream(data, size);
  server->serve(stream);
  return 0;
}
