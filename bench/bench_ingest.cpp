// Uploads a second from many clients at once, and the peer that stores the
// same rows without HTTP. Every frame is made before the clock starts, of a
// text never sent before (its tag and number in it), compressed as the
// launcher compresses; one connection per upload, as launchers make them.
//
//   bench_ingest http PORT PATH CLIENTS UPLOADS FRAME_BYTES TAG
//   bench_ingest sqlite DB UPLOADS FRAME_BYTES TAG   (64 rows to a transaction)
//
// Prints one JSON line: {"per_second": ...}.
#include <arpa/inet.h>
#include <lzo/lzo1x.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/measure.h"

namespace {

// A log's text of about `size` bytes, of words that compress about as a
// real log's lines do.
std::string log_text(const std::string& tag, size_t n, size_t size) {
  std::string text = "META:stub:version = 1.0\r\nMETA:stub:product = Kestrune\r\nSTUB:stub:run " +
                     tag + "-" + std::to_string(n) + "\r\n";
  // The same tag and number give the same text within one build. The multiplier is odd, so the
  // product is nonzero for n = 0 too; xorshift needs that care because a state of zero would stay
  // zero.
  uint64_t state = 0x9e3779b97f4a7c15ull * (n + 1) + std::hash<std::string>{}(tag);
  static const char* words[] = {"request", "handled", "in", "ms", "cache", "miss", "for", "key",
                                "user", "session", "opened", "closed", "worker", "queue"};
  while (text.size() < size) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    text += words[state % 14];
    text += ' ';
    // The top 24 bits, so a number up to 16777215: these digits are what keeps the text from
    // compressing to almost nothing.
    text += std::to_string(state >> 40);
    // Three other bits of the state end the line after about one word in eight.
    text += (state >> 8) % 8 == 0 ? "\r\n" : " ";
  }
  return text + "\r\nSTUB:stub:Closing log\r\n";
}

// A frame is the byte 0xF0, the text's length in four bytes, then the LZO stream. lzo_init must
// have succeeded before the first call.
std::string frame_of(const std::string& text) {
  std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
  // Room for the header's 5 bytes and for LZO1X's worst case, text that grows: 1 MiB of text gets
  // 1048576 + 65536 + 67 + 5 = 1114184 bytes.
  std::string out(5 + text.size() + text.size() / 16 + 67, '\0');
  lzo_uint length = 0;
  lzo1x_1_compress(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                   reinterpret_cast<unsigned char*>(out.data()) + 5, &length, work.data());
  out[0] = static_cast<char>(0xf0);
  // Highest byte first: a text of 1 MiB, 0x00100000, gives 00 10 00 00.
  for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<char>(text.size() >> (24 - 8 * i));
  out.resize(5 + length);
  return out;
}

// `count` frames of about `frame_bytes` each, made on every core.
std::vector<std::string> make_frames(size_t count, size_t frame_bytes, const std::string& tag) {
  // The text's size for the frame's, from one sample's ratio.
  double ratio = static_cast<double>(frame_of(log_text(tag + "-probe", 0, 1 << 20)).size()) /
                 static_cast<double>(1 << 20);
  // With a ratio of 0.5, frames of 65536 bytes need texts of 131072.
  auto text_size = static_cast<size_t>(static_cast<double>(frame_bytes) / ratio);
  std::vector<std::string> frames(count);
  std::vector<std::thread> makers;
  // Half of the hardware threads, 8 of 16, and at least one, since hardware_concurrency may return
  // 0.
  unsigned threads = std::max(1u, std::thread::hardware_concurrency() / 2);
  for (unsigned t = 0; t < threads; ++t) {
    makers.emplace_back([&, t] {
      // Each thread takes every threads-th number: of 8, thread 3 makes frames 3, 11, 19 and so
      // on. No two write the same string and the vector keeps its size, so no lock is needed.
      for (size_t n = t; n < count; n += threads) frames[n] = frame_of(log_text(tag, n, text_size));
    });
  }
  for (std::thread& maker : makers) maker.join();
  return frames;
}

// One upload on a connection of its own; true when answered 200.
bool upload(const sockaddr_in& to, const std::string& path, const std::string& frame) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                        "Content-Type: application/octet-stream\r\nContent-Length: " +
                        std::to_string(frame.size()) + "\r\nConnection: close\r\n\r\n" + frame;
  // send may take only part of the request, so the loop goes on from what was sent. MSG_NOSIGNAL
  // turns a connection closed by the server into a failed upload; SIGPIPE would end the whole
  // benchmark.
  for (size_t sent = 0; ok && sent < request.size();) {
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    ok = n > 0;
    if (ok) sent += static_cast<size_t>(n);
  }
  std::string answer;
  char buffer[4096];
  // Reads until the server closes, which the request's "Connection: close" asks for, so an
  // upload's time includes that close.
  for (ssize_t n; ok && (n = read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
  close(fd);
  return ok && answer.starts_with("HTTP/1.1 200");
}

int over_http(int port, const std::string& path, int clients, size_t uploads, size_t frame_bytes,
              const std::string& tag) {
  std::vector<std::string> frames = make_frames(uploads, frame_bytes, tag);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::atomic<size_t> next{0}, failed{0};
  double start = seconds_now();
  std::vector<std::thread> senders;
  for (int c = 0; c < clients; ++c) {
    senders.emplace_back([&] {
      // The shared counter gives each frame to one client, and a quick client takes more of them.
      // Each client stops at its first number past the end: 100 uploads by 8 clients leave the
      // counter at 108.
      for (size_t n; (n = next++) < frames.size();) {
        if (!upload(to, path, frames[n])) ++failed;
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  double elapsed = seconds_now() - start;
  // One failed upload voids the run, as a rate that counted it would be too high.
  if (failed > 0) {
    std::fprintf(stderr, "bench_ingest: %zu uploads not answered 200\n", failed.load());
    return 1;
  }
  std::printf("{\"per_second\": %.1f}\n", static_cast<double>(uploads) / elapsed);
  return 0;
}

int into_sqlite(const std::string& path, size_t uploads, size_t frame_bytes,
                const std::string& tag) {
  std::vector<std::string> frames = make_frames(uploads, frame_bytes, tag);
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  auto run = [&](const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); };
  // SQLITE_OK is 0, so the chain stops at the first call that fails. With WAL and synchronous =
  // FULL each commit waits for the log to be synced, which is the cost that the transactions of 64
  // rows share.
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK || run("PRAGMA journal_mode = WAL") ||
      run("PRAGMA synchronous = FULL") ||
      run("CREATE TABLE IF NOT EXISTS rows (id INTEGER PRIMARY KEY, data BLOB NOT NULL)") ||
      sqlite3_prepare_v2(db, "INSERT INTO rows (data) VALUES (?1)", -1, &insert, nullptr)) {
    std::fprintf(stderr, "bench_ingest: %s\n", sqlite3_errmsg(db));
    return 1;
  }
  double start = seconds_now();
  bool ok = true;
  for (size_t n = 0; ok && n < frames.size(); ++n) {
    if (n % 64 == 0) ok = run("BEGIN") == SQLITE_OK;
    // SQLITE_STATIC makes SQLite read the frame in place without a copy: frames must stay
    // unchanged until the statement is done with it.
    sqlite3_bind_blob(insert, 1, frames[n].data(), static_cast<int>(frames[n].size()),
                      SQLITE_STATIC);
    ok = ok && sqlite3_step(insert) == SQLITE_DONE;
    // A statement that was stepped must be reset before the next bind, or the bind is refused.
    sqlite3_reset(insert);
    // The last row commits too, whatever its number: 100 uploads make transactions of 64 and 36
    // rows.
    if (n % 64 == 63 || n + 1 == frames.size()) ok = ok && run("COMMIT") == SQLITE_OK;
  }
  double elapsed = seconds_now() - start;
  // Finalized first, because sqlite3_close refuses a connection that still has statements.
  sqlite3_finalize(insert);
  sqlite3_close(db);
  if (!ok) return 1;
  std::printf("{\"per_second\": %.1f}\n", static_cast<double>(uploads) / elapsed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Both modes compress their frames with LZO, so it is set up before either starts.
  if (lzo_init() != LZO_E_OK) return 1;
  if (args.size() == 7 && args[0] == "http") {
    return over_http(std::atoi(args[1].c_str()), args[2], std::atoi(args[3].c_str()),
                     std::strtoul(args[4].c_str(), nullptr, 10),
                     std::strtoul(args[5].c_str(), nullptr, 10), args[6]);
  }
  if (args.size() == 5 && args[0] == "sqlite") {
    return into_sqlite(args[1], std::strtoul(args[2].c_str(), nullptr, 10),
                       std::strtoul(args[3].c_str(), nullptr, 10), args[4]);
  }
  std::fprintf(stderr,
               "usage: bench_ingest http PORT PATH CLIENTS UPLOADS FRAME_BYTES TAG\n"
               "       bench_ingest sqlite DB UPLOADS FRAME_BYTES TAG\n");
  return 2;
}
