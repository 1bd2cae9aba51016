// The collector's request handling: the bytes of one connection, as a
// client sends them (request line, headers, body), through the collector's
// HTTP layer and its handlers (the upload path, the pages and the JSON
// interface), against a store in a temporary folder. The bytes go in on one
// end of a socket pair whose other end the layer serves as an accepted
// connection; the answer is read and dropped.
#include <arpa/inet.h>
#include <lzo/lzo1x.h>
#include <lzo/lzoconf.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "collector/http/http_server.h"
#include "collector/options.h"
#include "collector/store/sqlite_log_store.h"

namespace {

collector_options options;
std::unique_ptr<log_store> store;
http_server* server;
std::string folder;

// The store goes with the run that made it (a run that fails keeps it).
void remove_store() {
  delete server;
  store.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// An upload of a small log, as the launcher sends one.
std::string upload_request() {
  std::string log = "META:stub:version = 1.0\r\nSTUB:stub:Closing log\r\n";
  std::string frame(5 + log.size() + log.size() / 16 + 67, '\0');
  std::string work(LZO1X_1_MEM_COMPRESS, '\0');
  lzo_uint size = 0;
  if (lzo1x_1_compress(reinterpret_cast<const unsigned char*>(log.data()), log.size(),
                       reinterpret_cast<unsigned char*>(frame.data()) + 5, &size,
                       work.data()) != LZO_E_OK) {
    __builtin_trap();
  }
  frame[0] = '\xf0';
  for (int i = 0; i < 4; ++i) frame[1 + i] = static_cast<char>(log.size() >> (24 - 8 * i));
  frame.resize(5 + size);
  return "POST /log/v5/ HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(frame.size()) +
         "\r\n\r\n" + frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (lzo_init() != LZO_E_OK) __builtin_trap();
  // As the collector does: the hashing library set up on this thread, not
  // on the worker.
  if (OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) != 1) __builtin_trap();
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
  // One worker, so that a run does the same each time; deadlines looked at
  // every millisecond, so that a connection whose client closed its side
  // before the end of its head is cut at once.
  server_limits limits = options.server;
  limits.workers = 1;
  limits.sweep_interval = std::chrono::milliseconds(1);
  server = new http_server(options.uploads, view_settings{}, limits, store.get());
  if (!server->add_listener(-1, listener_role::uploads_and_views, nullptr, &error)) {
    __builtin_trap();
  }
  std::atexit(remove_store);
  // One line per upload goes to standard error; thousands a second would
  // drown the fuzzer's own output, which keeps its stream of its own.
  stderr = std::fopen("/dev/null", "w");
  // The worker's first store call makes the hashing library's state for
  // its thread, which lives as long as the thread: made here, it is not
  // taken for a leak of the first input that stores a log.
  std::string warm_up = upload_request();
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(warm_up.data()), warm_up.size());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) {
    __builtin_trap();
  }
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(40000);
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  server->add_connection(0, ends[0], reinterpret_cast<sockaddr*>(&peer), sizeof peer);
  // The client sends everything it has, then closes its side, and reads
  // until the server closes the connection: every input ends that way.
  size_t sent = 0;
  bool shut = false, closed = false;
  char answer[16384];
  std::string error;
  while (!closed) {
    if (sent < size) {
      ssize_t n = send(ends[1], data + sent, size - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<size_t>(n);
      else if (errno != EAGAIN) sent = size;  // the server closed early
    }
    if (sent == size && !shut) {
      shutdown(ends[1], SHUT_WR);
      shut = true;
    }
    for (;;) {
      ssize_t n = recv(ends[1], answer, sizeof answer, 0);
      if (n > 0) continue;
      closed = n == 0 || errno != EAGAIN;
      break;
    }
    if (!closed && server->run_once(100, -1, &error) == http_server::turn::failed) {
      __builtin_trap();
    }
  }
  close(ends[1]);
  return 0;
}
