// The request against a real HTTP server on port 80 of the loopback
// interface. The test process first moves into a user and network namespace
// of its own, so the port and the interface are private to it: neither the
// machine's port 80 nor root privileges are needed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "shipping/collection_request.h"
#include "shipping/retry_after.h"
#include "shipping/sha256.h"
#include "shipping/socket_transport.h"
#include "support/private_network.h"
#include "support/proxy_environment.h"
#include "support/temp_folder.h"

namespace {

using platform::error_code;
using namespace shipping;

// Once per process: the private network, whose loopback interface the
// test's servers listen on.
::testing::AssertionResult enter_private_network() {
  static bool entered = false;
  std::string error;
  if (!entered && !::enter_private_network(&error)) return ::testing::AssertionFailure() << error;
  entered = true;
  return ::testing::AssertionSuccess();
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

struct header {
  std::string name, value;
};

// The header lines of a request head (the request line left out).
std::vector<header> header_lines(const std::string& head) {
  std::vector<header> out;
  size_t start = head.find("\r\n") + 2;
  while (start < head.size()) {
    size_t end = head.find("\r\n", start);
    std::string line = head.substr(start, end - start);
    size_t colon = line.find(':');
    size_t value = line.find_first_not_of(' ', colon + 1);
    out.push_back({lower(line.substr(0, colon)), value == std::string::npos ? "" : line.substr(value)});
    start = end + 2;
  }
  return out;
}

enum class behaviour {
  answer,          // reads the whole request, then sends the answer text
  silent,          // reads the whole request and never answers
  reset_mid_body,  // reads the head and part of the body, then resets
  answer_early,    // reads the head, answers, and reads nothing more until stopped
  trickle,         // reads the whole request, then sends the answer a byte every 100 ms
  trickle_head,    // the same, but the status line at once
};

// An HTTP server on a port of the private loopback (IPv4 and IPv6, or only
// the `family` given), one connection at a time on its own thread. Records
// each request's bytes.
class loopback_server {
 public:
  explicit loopback_server(behaviour how, std::string answer = "", uint16_t port = 80,
                           int family = AF_UNSPEC)
      : how_(how), answer_(answer) {
    int on = 1, only_ipv6 = family == AF_INET6;
    sockaddr_in6 address6{};
    address6.sin6_family = AF_INET6;
    address6.sin6_port = htons(port);
    address6.sin6_addr = in6addr_any;
    sockaddr_in address4{};
    address4.sin_family = AF_INET;
    address4.sin_port = htons(port);
    address4.sin_addr.s_addr = htonl(INADDR_ANY);
    bool ipv4 = family == AF_INET;
    listener_ = socket(ipv4 ? AF_INET : AF_INET6, SOCK_STREAM, 0);
    if (!ipv4) setsockopt(listener_, IPPROTO_IPV6, IPV6_V6ONLY, &only_ipv6, sizeof only_ipv6);
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    listening_ = (ipv4 ? bind(listener_, reinterpret_cast<sockaddr*>(&address4), sizeof address4)
                       : bind(listener_, reinterpret_cast<sockaddr*>(&address6),
                              sizeof address6)) == 0 &&
                 listen(listener_, 8) == 0;
    if (listening_) thread_ = std::thread([this] { serve(); });
  }
  ~loopback_server() { stop(); }

  bool listening() const { return listening_; }

  // Stops once every connection that reached the listener has been served.
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
  }
  int connections() const { return connections_; }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    for (;;) {
      pollfd waiting{listener_, POLLIN, 0};
      if (poll(&waiting, 1, 50) <= 0) {
        if (stopping_) return;
        continue;
      }
      int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      ++connections_;
      timeval limit{10, 0};  // a broken case fails instead of hanging
      setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      handle(connection);
      close(connection);
    }
  }

  static bool receive(int connection, std::string* into) {
    char chunk[65536];
    ssize_t n = recv(connection, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    into->append(chunk, static_cast<size_t>(n));
    return true;
  }

  void handle(int connection) {
    std::string request;
    size_t head_end;
    while ((head_end = request.find("\r\n\r\n")) == std::string::npos) {
      if (!receive(connection, &request)) return;
    }
    size_t body_length = 0;
    for (const header& h : header_lines(request.substr(0, head_end + 2))) {
      if (h.name == "content-length") body_length = std::strtoul(h.value.c_str(), nullptr, 10);
    }
    size_t wanted = head_end + 4 + (how_ == behaviour::reset_mid_body ? 65536 : body_length);
    if (how_ == behaviour::answer_early) wanted = head_end + 4;
    while (request.size() < wanted && receive(connection, &request)) {
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
    }
    switch (how_) {
      case behaviour::answer:
        send(connection, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        shutdown(connection, SHUT_WR);
        while (receive(connection, &request)) {
        }
        break;
      case behaviour::silent:
        while (receive(connection, &request)) {
        }
        break;
      case behaviour::reset_mid_body: {
        linger abort{1, 0};
        setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        break;
      }
      case behaviour::answer_early: {
        send(connection, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        // The rest of the body stays unread until the case ends, so a
        // client that only sends stalls.
        for (int i = 0; i < 500 && !stopping_; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        break;
      }
      case behaviour::trickle:
      case behaviour::trickle_head: {
        size_t at_once = how_ == behaviour::trickle_head ? answer_.find('\n') + 1 : 0;
        send(connection, answer_.data(), at_once, MSG_NOSIGNAL);
        for (char c : answer_.substr(at_once)) {
          if (send(connection, &c, 1, MSG_NOSIGNAL) != 1) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        break;
      }
    }
  }

  behaviour how_;
  std::string answer_;
  int listener_ = -1;
  bool listening_ = false;
  std::atomic<bool> stopping_ = false;
  std::atomic<int> connections_ = 0;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

std::string answer_with(int status, const std::string& more_headers = "",
                        const std::string& body = "hello") {
  return "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + more_headers + "Connection: close\r\n\r\n" + body;
}

std::string stored_mark(const std::string& body) {
  return "X-Log-Stored: sha256=" + sha256_hex(body.data(), body.size()) + "\r\n";
}

// The collector's answers: a 200 that names the digest of the body it
// received, and a final refusal.
std::string stored_answer(const std::string& received) {
  return answer_with(200, stored_mark(received), "stored as log 1\n");
}

std::string final_refusal(int status) {
  return answer_with(status, "X-Log-Refused: bad-frame\r\n", "malformed frame\n");
}

std::string random_body(size_t size) {
  std::mt19937 generator(6);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(generator());
  return out;
}

const std::string empty_log_frame("\xF0\0\0\0\0\x11\0\0", 8);

const char run_log_name[] = "2026-12-22_07.00.46.000443.log";

// The socket transport with short limits, so that a silent server costs a
// second; it keeps the limits that the request asked for.
class quick_transport final : public http_transport {
 public:
  transport_result post(const http_request& request) override {
    requested_connect_ms = request.connect_timeout_ms;
    requested_stall_s = request.stall_timeout_s;
    http_request quick = request;
    quick.connect_timeout_ms = 2000;
    quick.stall_timeout_s = 1;
    return socket.post(quick);
  }
  socket_transport socket;
  uint32_t requested_connect_ms = 0, requested_stall_s = 0;
};

class RequestCase {
 protected:
  void enter_network() { ASSERT_TRUE(enter_private_network()); }
  error_code post(const char16_t* host, const char16_t* path, const std::string& body,
                  const char* log_name = run_log_name) {
    return post_log_data(transport_, {.host = host}, path, log_name, body.data(),
                         static_cast<uint32_t>(body.size()));
  }
  quick_transport transport_;
};

// --- The request as the server receives it.

struct exact_case {
  const char* name;
  const char16_t* path;
  std::string target;  // the request line's target
  std::string body;
  const char* log_name = run_log_name;  // null: a log that no run named
};

void PrintTo(const exact_case& c, std::ostream* out) { *out << c.name; }

class ExactRequest : public RequestCase, public ::testing::TestWithParam<exact_case> {
 protected:
  void SetUp() override { enter_network(); }
};

TEST_P(ExactRequest, IsOnePostWithTheAgentItsHeadersAndTheBodyAsIs) {
  const exact_case& c = GetParam();
  loopback_server server(behaviour::answer, stored_answer(c.body));
  ASSERT_TRUE(server.listening());
  ASSERT_EQ(post(u"127.0.0.1", c.path, c.body, c.log_name), 0u);
  server.stop();
  EXPECT_EQ(transport_.requested_connect_ms, 60000u);
  EXPECT_EQ(transport_.requested_stall_s, 30u);

  ASSERT_EQ(server.requests().size(), 1u);
  const std::string request = server.requests()[0];
  size_t head_end = request.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  EXPECT_EQ(request.substr(0, request.find("\r\n")), "POST " + c.target + " HTTP/1.1");

  std::vector<header> headers = header_lines(request.substr(0, head_end + 2));
  auto values = [&](const std::string& name) {
    std::vector<std::string> found;
    for (const header& h : headers) {
      if (h.name == name) found.push_back(h.value);
    }
    return found;
  };
  using strings = std::vector<std::string>;
  EXPECT_EQ(values("host"), strings{"127.0.0.1"});
  EXPECT_EQ(values("user-agent"), strings{"agent"});
  EXPECT_EQ(values("content-type"), strings{"application/octet-stream"});
  EXPECT_EQ(values("content-length"), strings{std::to_string(c.body.size())});
  EXPECT_EQ(values("x-log-name"), (c.log_name != nullptr ? strings{c.log_name} : strings{}));
  // The launcher's own lines in the order it gives them.
  std::vector<std::string> order;
  for (const header& h : headers) {
    if (h.name == "content-type" || h.name == "content-length" || h.name == "x-log-name")
      order.push_back(h.name);
  }
  strings launchers = {"content-type", "content-length"};
  if (c.log_name != nullptr) launchers.push_back("x-log-name");
  EXPECT_EQ(order, launchers);
  for (const char* absent :
       {"expect", "transfer-encoding", "authorization", "referer", "x-logs-dropped",
        "x-upload-key", "x-log-product"}) {
    EXPECT_TRUE(values(absent).empty()) << absent;
  }
  EXPECT_TRUE(request.substr(head_end + 4) == c.body) << "the body differs";
}

INSTANTIATE_TEST_SUITE_P(
    shipping, ExactRequest,
    ::testing::Values(
        exact_case{"empty_log_frame", u"/log/v5/", "/log/v5/", empty_log_frame},
        // Far more than the socket's buffers: sent in many pieces, and
        // at once, without waiting for a 100 Continue.
        exact_case{"two_mebibyte_body", u"/log/v5/", "/log/v5/", random_body(2 << 20)},
        exact_case{"path_unchanged", u"/a/../b/./c?x=1&y=%41", "/a/../b/./c?x=1&y=%41",
                   empty_log_frame},
        exact_case{"path_beyond_ascii", u"/logs/\u00e9t\u00e9/\U0001F600",
                   "/logs/%C3%A9t%C3%A9/%F0%9F%98%80", empty_log_frame},
        exact_case{"without_log_name", u"/log/v5/", "/log/v5/", empty_log_frame, nullptr}),
    [](const ::testing::TestParamInfo<exact_case>& info) { return std::string(info.param.name); });

// The key and the product go as two more lines; a port other than 80 goes
// in Host.
TEST(UploadKey, GoesWithTheLogsProductPercentEncoded) {
  ASSERT_TRUE(enter_private_network());
  loopback_server server(behaviour::answer, stored_answer(empty_log_frame), 8080);
  ASSERT_TRUE(server.listening());
  quick_transport transport;
  const product_key key{.key = "k3y!~", .product = "Kestrune \xC3\x9C 100%\t"};
  EXPECT_EQ(post_log_data(transport, {.host = u"127.0.0.1", .port = 8080}, u"/log/v5/",
                          run_log_name, empty_log_frame.data(), 8, 0, nullptr, &key),
            0u);
  server.stop();
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string request = server.requests()[0];
  std::vector<header> headers = header_lines(request.substr(0, request.find("\r\n\r\n") + 2));
  std::vector<std::string> ours;
  for (const header& h : headers) {
    if (h.name == "host" || h.name.starts_with("x-")) ours.push_back(h.name + ": " + h.value);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"host: 127.0.0.1:8080",
                                            std::string("x-log-name: ") + run_log_name,
                                            "x-upload-key: k3y!~",
                                            "x-log-product: Kestrune %C3%9C 100%25%09"}));
}

// --- What each answer or failure means for the log.

struct outcome_case {
  const char* name;
  bool server;  // whether anything listens
  behaviour how;
  std::string answer;
  const char16_t* host;
  size_t body_size;
  std::vector<error_code> results;  // the result, or the results it may be
  bool unreachable;
};

void PrintTo(const outcome_case& c, std::ostream* out) { *out << c.name; }

class Outcome : public RequestCase, public ::testing::TestWithParam<outcome_case> {
 protected:
  void SetUp() override { enter_network(); }
};

TEST_P(Outcome, DoneWithOnlyWhenACollectorHasTheLogOrRefusesItForGood) {
  const outcome_case& c = GetParam();
  std::unique_ptr<loopback_server> server;
  if (c.server) {
    server = std::make_unique<loopback_server>(c.how, c.answer);
    ASSERT_TRUE(server->listening());
  }
  error_code result = post(c.host, u"/log/v5/", random_body(c.body_size));
  EXPECT_NE(std::find(c.results.begin(), c.results.end(), result), c.results.end())
      << "result " << result;
  EXPECT_EQ(server_unreachable(result), c.unreachable);
  if (server != nullptr) {
    server->stop();
    EXPECT_EQ(server->connections(), 1) << "retried or followed";
  }
}

constexpr error_code not_accepted = ERROR_LOG_NOT_ACCEPTED;

// The bodies that Outcome posts: the 8 bytes of most cases, and the body too
// large for the sockets' buffers, which a server that answers early leaves
// unsent.
const std::string small_body = random_body(8);
const std::string large_body = random_body(16 << 20);

INSTANTIATE_TEST_SUITE_P(
    shipping, Outcome,
    ::testing::Values(
        // A collector has the log: its mark names the digest of what was
        // sent, or, from one that does not mark its answers, its body says
        // that it stored the log.
        outcome_case{"stored_and_marked", true, behaviour::answer, stored_answer(small_body),
                     u"127.0.0.1", 8, {0}, false},
        outcome_case{"ipv6_literal_host", true, behaviour::answer, stored_answer(small_body),
                     u"[::1]", 8, {0}, false},
        outcome_case{"stored_without_a_mark", true, behaviour::answer,
                     answer_with(200, "", "stored as log 7\n"), u"127.0.0.1", 8, {0}, false},
        outcome_case{"already_stored_without_a_mark", true, behaviour::answer,
                     answer_with(200, "", "already stored as log 7, received 2 times\n"),
                     u"127.0.0.1", 8, {0}, false},
        // The mark is in the head: the body need not come.
        outcome_case{"marked_then_a_cut_body", true, behaviour::answer,
                     "HTTP/1.1 200 OK\r\n" + stored_mark(small_body) +
                         "Content-Length: 100\r\n\r\nstored",
                     u"127.0.0.1", 8, {0}, false},
        // A collector refuses the log for good, even from the request's head.
        outcome_case{"refused_for_good", true, behaviour::answer, final_refusal(400), u"127.0.0.1",
                     8, {0}, false},
        outcome_case{"refused_for_good_before_the_body_is_read", true, behaviour::answer_early,
                     final_refusal(413), u"127.0.0.1", 16 << 20, {0}, false},
        // Anything else keeps the log: a portal's or a proxy's answer, or a
        // collector's that is not for what was sent.
        outcome_case{"status_200_unmarked", true, behaviour::answer, answer_with(200),
                     u"127.0.0.1", 8, {not_accepted}, false},
        outcome_case{"status_204", true, behaviour::answer,
                     "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", u"127.0.0.1", 8,
                     {not_accepted}, false},
        outcome_case{"redirect_not_followed", true, behaviour::answer,
                     answer_with(302, "Location: http://127.0.0.1/elsewhere\r\n"), u"127.0.0.1",
                     8, {not_accepted}, false},
        outcome_case{"mark_of_another_body", true, behaviour::answer,
                     stored_answer(random_body(9)), u"127.0.0.1", 8, {not_accepted}, false},
        outcome_case{"marked_before_the_body_is_read", true, behaviour::answer_early,
                     stored_answer(large_body), u"127.0.0.1", 16 << 20, {not_accepted}, false},
        outcome_case{"stored_without_a_mark_before_the_body_is_read", true,
                     behaviour::answer_early, answer_with(200, "", "stored as log 7\n"),
                     u"127.0.0.1", 16 << 20, {not_accepted}, false},
        outcome_case{"stored_without_a_mark_cut_short", true, behaviour::answer,
                     "HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\nstored as", u"127.0.0.1", 8,
                     {not_accepted}, false},
        outcome_case{"proxy_refusal_403", true, behaviour::answer, answer_with(403), u"127.0.0.1",
                     8, {not_accepted}, false},
        outcome_case{"proxy_refusal_413", true, behaviour::answer, answer_with(413), u"127.0.0.1",
                     8, {not_accepted}, false},
        outcome_case{"status_404", true, behaviour::answer, answer_with(404), u"127.0.0.1", 8,
                     {not_accepted}, false},
        outcome_case{"status_line_alone", true, behaviour::answer, "HTTP/1.0 400\n", u"127.0.0.1",
                     8, {not_accepted}, false},
        // A refusal that may pass, or a proxy asking for credentials: the
        // log has reached no collector, marked or not.
        outcome_case{"status_500", true, behaviour::answer, answer_with(500), u"127.0.0.1", 8,
                     {not_accepted}, false},
        outcome_case{"status_503_marked_as_a_refusal", true, behaviour::answer, final_refusal(503),
                     u"127.0.0.1", 8, {not_accepted}, false},
        outcome_case{"status_429", true, behaviour::answer, answer_with(429), u"127.0.0.1", 8,
                     {not_accepted}, false},
        outcome_case{"status_408", true, behaviour::answer, answer_with(408), u"127.0.0.1", 8,
                     {not_accepted}, false},
        outcome_case{"status_407", true, behaviour::answer, answer_with(407), u"127.0.0.1", 8,
                     {not_accepted}, false},
        // A refused upload key keeps the log: a new key may pass. Another
        // marked 401 is final.
        outcome_case{"upload_key_refused", true, behaviour::answer,
                     answer_with(401, "X-Log-Refused: upload-key\r\n"), u"127.0.0.1", 8,
                     {not_accepted}, false},
        outcome_case{"upload_key_refused_before_the_body_is_read", true, behaviour::answer_early,
                     answer_with(401, "X-Log-Refused: upload-key\r\n"), u"127.0.0.1", 16 << 20,
                     {not_accepted}, false},
        outcome_case{"status_401_refused_otherwise", true, behaviour::answer, final_refusal(401),
                     u"127.0.0.1", 8, {0}, false},
        // An interim answer is not the status.
        outcome_case{"interim_answer_then_a_refusal", true, behaviour::answer,
                     "HTTP/1.1 100 Continue\r\nX-A: 1\r\n\r\n" + answer_with(503), u"127.0.0.1", 8,
                     {not_accepted}, false},
        outcome_case{"answer_not_http", true, behaviour::answer, "SSH-2.0-OpenSSH_9.2\r\n",
                     u"127.0.0.1", 8, {ERROR_HTTP_INVALID_SERVER_RESPONSE}, false},
        outcome_case{"status_line_cut", true, behaviour::answer, "HTTP/1.1 200 O", u"127.0.0.1", 8,
                     {ERROR_INTERNET_CONNECTION_ABORTED}, false},
        // A status line slower than the stall time-out in all, though each
        // of its bytes comes sooner; and the rest of a head so, after its
        // status line, the mark in it.
        outcome_case{"status_line_trickled", true, behaviour::trickle, stored_answer(small_body),
                     u"127.0.0.1", 8, {ERROR_INTERNET_TIMEOUT}, true},
        outcome_case{"head_trickled", true, behaviour::trickle_head, stored_answer(small_body),
                     u"127.0.0.1", 8, {ERROR_INTERNET_TIMEOUT}, true},
        outcome_case{"connection_refused", false, behaviour::answer, "", u"127.0.0.1", 8,
                     {ERROR_INTERNET_CANNOT_CONNECT}, true},
        outcome_case{"name_not_resolved", false, behaviour::answer, "", u"no-such-host.invalid", 8,
                     {ERROR_INTERNET_NAME_NOT_RESOLVED}, true},
        outcome_case{"server_never_answers", true, behaviour::silent, "", u"127.0.0.1", 8,
                     {ERROR_INTERNET_TIMEOUT}, true},
        // The reset reaches the sender as a reset, or as a broken pipe when
        // the socket has already been shut.
        outcome_case{"reset_in_the_body", true, behaviour::reset_mid_body, "", u"127.0.0.1",
                     16 << 20,
                     {ERROR_INTERNET_CONNECTION_RESET, ERROR_INTERNET_CONNECTION_ABORTED},
                     false}),
    [](const ::testing::TestParamInfo<outcome_case>& info) { return std::string(info.param.name); });

// --- What the transport gives of the answer: the final head, the first
// bytes of its body, and whether the request had gone out whole first.

struct answer_case {
  const char* name;
  std::string answer;
  uint32_t status;
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> headers;
  bool complete;
  std::string body;
  behaviour how = behaviour::answer;
  size_t body_size = 8;
  bool sent_whole = true;
};

void PrintTo(const answer_case& c, std::ostream* out) { *out << c.name; }

class Answer : public RequestCase, public ::testing::TestWithParam<answer_case> {
 protected:
  void SetUp() override { enter_network(); }
};

TEST_P(Answer, IsTheFinalHeadAndTheStartOfItsBody) {
  const answer_case& c = GetParam();
  loopback_server server(c.how, c.answer);
  ASSERT_TRUE(server.listening());
  std::string body = random_body(c.body_size);
  transport_result result = transport_.post({.host = u"127.0.0.1",
                                             .path = u"/log/v5/",
                                             .user_agent = "agent",
                                             .headers = {},
                                             .body = body.data(),
                                             .body_length = static_cast<uint32_t>(body.size())});
  server.stop();
  ASSERT_EQ(result.failure, transport_failure::none);
  EXPECT_EQ(result.answer.status, c.status);
  EXPECT_EQ(result.answer.status_line, c.status_line);
  EXPECT_EQ(result.answer.headers, c.headers);
  EXPECT_EQ(result.answer.head_complete, c.complete);
  EXPECT_EQ(result.answer.body, c.body);
  EXPECT_EQ(result.answer.sent_whole, c.sent_whole);
}

const std::string long_body(100, 'x');

INSTANTIATE_TEST_SUITE_P(
    shipping, Answer,
    ::testing::Values(
        answer_case{"whole_head",
                    "HTTP/1.1 200 OK\r\nX-Stored:  log 7 \r\nContent-Length: 0\r\n\r\n",
                    200, "HTTP/1.1 200 OK", {{"X-Stored", "log 7"}, {"Content-Length", "0"}},
                    true, ""},
        answer_case{"interim_answer_first",
                    "HTTP/1.1 100 Continue\r\nX-A: 1\r\n\r\nHTTP/1.1 503 Busy\r\n"
                    "Retry-After: 600\r\n\r\n",
                    503, "HTTP/1.1 503 Busy", {{"Retry-After", "600"}}, true, ""},
        answer_case{"line_feeds_alone", "HTTP/1.0 302 Found\nLocation: /portal\n\n", 302,
                    "HTTP/1.0 302 Found", {{"Location", "/portal"}}, true, ""},
        // The status stands, with the header lines that came whole.
        answer_case{"head_cut_short", "HTTP/1.1 204 No Content\r\nX-Whole: 1\r\nX-Cu", 204,
                    "HTTP/1.1 204 No Content", {{"X-Whole", "1"}}, false, ""},
        // Of a body, its first bytes only, and no more than its length.
        answer_case{"body_read_in_part",
                    "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + long_body, 200,
                    "HTTP/1.1 200 OK", {{"Content-Length", "100"}}, true, long_body.substr(0, 64)},
        answer_case{"body_to_its_length",
                    "HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\nstored as log 7\nHTTP/1.1 200",
                    200, "HTTP/1.1 200 OK", {{"Content-Length", "16"}}, true, "stored as log 7\n"},
        answer_case{"body_of_no_length_to_the_end",
                    "HTTP/1.0 200 OK\r\n\r\nstored as log 3\n", 200, "HTTP/1.0 200 OK", {}, true,
                    "stored as log 3\n"},
        answer_case{"lengths_that_differ",
                    "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 9\r\n\r\nstored",
                    200, "HTTP/1.1 200 OK", {{"Content-Length", "2"}, {"Content-Length", "9"}}, true,
                    "stored"},
        answer_case{"no_body_of_a_204",
                    "HTTP/1.1 204 No Content\r\n\r\nstored as log 1\n", 204,
                    "HTTP/1.1 204 No Content", {}, true, ""},
        // Answered after the head alone, the body far larger than what the
        // sockets hold.
        answer_case{"answer_before_the_body_is_read",
                    "HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\nstored as log 1\n", 200,
                    "HTTP/1.1 200 OK", {{"Content-Length", "16"}}, true, "stored as log 1\n",
                    behaviour::answer_early, 16 << 20, false}),
    [](const ::testing::TestParamInfo<answer_case>& info) { return std::string(info.param.name); });

// --- What the back-off needs of an upload: the count of dropped logs on the
// way out, and the answer's head on the way back.

class BackoffExchange : public RequestCase, public ::testing::Test {
 protected:
  void SetUp() override { enter_network(); }
};

TEST_F(BackoffExchange, TheDroppedCountGoesOutAndTheAnswersHeadComesBack) {
  loopback_server server(behaviour::answer, answer_with(503, "Retry-After: 600\r\n"));
  ASSERT_TRUE(server.listening());
  http_answer answer;
  EXPECT_EQ(post_log_data(transport_, {.host = u"127.0.0.1"}, u"/log/v5/", run_log_name,
                          empty_log_frame.data(), 8, 7, &answer),
            ERROR_LOG_NOT_ACCEPTED);
  server.stop();
  EXPECT_EQ(answer.status, 503u);
  EXPECT_EQ(retry_after_seconds(answer, 0), 600);
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string request = server.requests()[0];
  std::vector<std::string> names;
  for (const header& h : header_lines(request.substr(0, request.find("\r\n\r\n") + 2))) {
    if (h.name.starts_with("x-")) names.push_back(h.name + ": " + h.value);
  }
  EXPECT_EQ(names, (std::vector<std::string>{std::string("x-log-name: ") + run_log_name,
                                             "x-logs-dropped: 7"}));

  // No answer: no status, whatever the head held before.
  answer.status = 200;
  EXPECT_EQ(post_log_data(transport_, {.host = u"127.0.0.1"}, u"/log/v5/", run_log_name,
                          empty_log_frame.data(), 8, 7, &answer),
            ERROR_INTERNET_CANNOT_CONNECT);
  EXPECT_EQ(answer.status, 0u);
}

// --- A name with an address of each family.

class BothFamilies : public RequestCase, public ::testing::Test {
 protected:
  // "both.test" resolves to ::1 and 127.0.0.1, through a hosts file of the
  // case's own bound over /etc/hosts in a mount namespace of the process's
  // own (the network namespace's user namespace allows it).
  void SetUp() override {
    enter_network();
    ASSERT_FALSE(folder_.path().empty());
    std::string hosts = folder_.path() + "/hosts";
    FILE* file = std::fopen(hosts.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("::1 both.test\n127.0.0.1 both.test\n", file);
    std::fclose(file);
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    ASSERT_EQ(mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0);
  }
  // The cases run after this one in the same process see /etc/hosts again.
  void TearDown() override { umount("/etc/hosts"); }
  temp_folder folder_{"both-families"};
};

TEST_F(BothFamilies, EachAddressIsTriedInTurn) {
  // The server listens only on the family of the address tried last, so
  // the first is refused.
  addrinfo hints{}, *found = nullptr;
  hints.ai_socktype = SOCK_STREAM;
  ASSERT_EQ(getaddrinfo("both.test", "80", &hints, &found), 0);
  std::vector<int> families;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) families.push_back(a->ai_family);
  freeaddrinfo(found);
  ASSERT_EQ(families.size(), 2u);
  ASSERT_NE(families[0], families[1]);
  loopback_server server(behaviour::answer, stored_answer(empty_log_frame), 80, families[1]);
  ASSERT_TRUE(server.listening());
  EXPECT_EQ(post(u"both.test", u"/log/v5/", empty_log_frame), 0u);
  server.stop();
  EXPECT_EQ(server.connections(), 1);
}

// --- The request's route: straight to the host, or through the proxy of
// http_proxy, and its head as it arrives there, byte for byte.

// The caller's lines of an empty log's upload, as post() makes it.
const std::string log_lines = "Content-Type: application/octet-stream\r\nContent-Length: 8\r\n"
                              "X-Log-Name: " + std::string(run_log_name) + "\r\n\r\n";

std::string head_through_proxy(const std::string& host, const std::string& more = "") {
  return "POST http://" + host + "/log/v5/ HTTP/1.1\r\nHost: " + host + "\r\n" + more +
         "User-Agent: agent\r\nAccept: */*\r\nProxy-Connection: Keep-Alive\r\n" + log_lines;
}

const std::string direct_head =
    "POST /log/v5/ HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: agent\r\nAccept: */*\r\n" +
    log_lines;

enum class reaches { origin, proxy, nothing };

struct proxy_case {
  const char* name;
  const char* http_proxy;
  const char* no_proxy;
  const char16_t* host;
  std::string answer;  // what the server reached answers
  reaches where;
  std::string head;  // as received there
  error_code result;
};

void PrintTo(const proxy_case& c, std::ostream* out) { *out << c.name; }

class ProxyRoute : public RequestCase, public ::testing::TestWithParam<proxy_case> {
 protected:
  void SetUp() override { enter_network(); }
};

constexpr uint16_t proxy_port = 3128;

// A collector's answer to the empty log's upload, wherever it is reached.
const std::string stored = stored_answer(empty_log_frame);

TEST_P(ProxyRoute, ReachesTheProxyInAbsoluteFormUnlessBypassed) {
  const proxy_case& c = GetParam();
  proxy_environment environment(c.http_proxy, c.no_proxy);
  loopback_server origin(behaviour::answer, c.answer);
  loopback_server proxy(behaviour::answer, c.answer, proxy_port);
  ASSERT_TRUE(origin.listening() && proxy.listening());
  EXPECT_EQ(post(c.host, u"/log/v5/", empty_log_frame), c.result);
  origin.stop();
  proxy.stop();
  EXPECT_EQ(origin.connections(), c.where == reaches::origin ? 1 : 0);
  EXPECT_EQ(proxy.connections(), c.where == reaches::proxy ? 1 : 0);
  if (c.where == reaches::nothing) return;
  std::vector<std::string> requests =
      (c.where == reaches::origin ? origin : proxy).requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], c.head + empty_log_frame);
}

INSTANTIATE_TEST_SUITE_P(
    shipping, ProxyRoute,
    ::testing::Values(
        proxy_case{"no_proxy_set", nullptr, nullptr, u"127.0.0.1", stored, reaches::origin,
                   direct_head, 0},
        proxy_case{"through_the_proxy", "http://127.0.0.1:3128", nullptr, u"127.0.0.1", stored,
                   reaches::proxy, head_through_proxy("127.0.0.1"), 0},
        proxy_case{"ipv6_through_the_proxy", "http://[::1]:3128/", nullptr, u"[::1]", stored,
                   reaches::proxy, head_through_proxy("[::1]"), 0},
        proxy_case{"proxy_credentials", "http://us%40r:p%3Aw@127.0.0.1:3128", nullptr,
                   u"127.0.0.1", stored, reaches::proxy,
                   head_through_proxy("127.0.0.1", "Proxy-Authorization: Basic dXNAcjpwOnc=\r\n"),
                   0},
        // The proxy wants credentials, or refuses the request of its own
        // accord: no collector has the log.
        proxy_case{"proxy_answers_407", "http://127.0.0.1:3128", nullptr, u"127.0.0.1",
                   answer_with(407), reaches::proxy, head_through_proxy("127.0.0.1"),
                   ERROR_LOG_NOT_ACCEPTED},
        proxy_case{"proxy_answers_403", "http://127.0.0.1:3128", nullptr, u"127.0.0.1",
                   answer_with(403), reaches::proxy, head_through_proxy("127.0.0.1"),
                   ERROR_LOG_NOT_ACCEPTED},
        proxy_case{"proxy_answers_413", "http://127.0.0.1:3128", nullptr, u"127.0.0.1",
                   answer_with(413), reaches::proxy, head_through_proxy("127.0.0.1"),
                   ERROR_LOG_NOT_ACCEPTED},
        proxy_case{"no_proxy_names_the_host", "http://127.0.0.1:3128", "localhost, 127.0.0.1",
                   u"127.0.0.1", stored, reaches::origin, direct_head, 0},
        proxy_case{"no_proxy_names_another", "http://127.0.0.1:3128", "10.0.0.0/8",
                   u"127.0.0.1", stored, reaches::proxy, head_through_proxy("127.0.0.1"), 0},
        proxy_case{"socks_proxy", "socks5://127.0.0.1:3128", nullptr, u"127.0.0.1", stored,
                   reaches::nothing, "", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        proxy_case{"proxy_name_not_resolved", "http://no-such-proxy.invalid:3128", nullptr,
                   u"127.0.0.1", stored, reaches::nothing, "",
                   ERROR_INTERNET_NAME_NOT_RESOLVED}),
    [](const ::testing::TestParamInfo<proxy_case>& info) { return std::string(info.param.name); });

// --- Configuration that would change what the request does.

struct unsafe_case {
  const char* name;
  const char16_t* host;
  const char16_t* path;
  const char* header = nullptr;  // a header line given to the transport directly
};

void PrintTo(const unsafe_case& c, std::ostream* out) { *out << c.name; }

class UnsafeRequest : public RequestCase, public ::testing::TestWithParam<unsafe_case> {
 protected:
  void SetUp() override { enter_network(); }
};

TEST_P(UnsafeRequest, IsRefusedBeforeAnyConnection) {
  const unsafe_case& c = GetParam();
  loopback_server server(behaviour::answer, answer_with(200));
  ASSERT_TRUE(server.listening());
  if (c.header == nullptr) {
    EXPECT_EQ(post(c.host, c.path, empty_log_frame), ERROR_INTERNET_INVALID_URL);
  } else {
    http_request request{.host = c.host,
                         .path = c.path,
                         .user_agent = "agent",
                         .headers = {c.header},
                         .body = empty_log_frame.data(),
                         .body_length = 8};
    transport_result result = transport_.post(request);
    EXPECT_EQ(result.failure, transport_failure::invalid_header);
    EXPECT_EQ(wininet_code(result.failure), platform::ERROR_INVALID_PARAMETER);
  }
  server.stop();
  EXPECT_EQ(server.connections(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    shipping, UnsafeRequest,
    ::testing::Values(unsafe_case{"host_with_path", u"127.0.0.1/other", u"/log/v5/"},
                      unsafe_case{"host_with_query", u"127.0.0.1?x=", u"/log/v5/"},
                      unsafe_case{"host_with_fragment", u"127.0.0.1#", u"/log/v5/"},
                      unsafe_case{"host_with_user", u"user@127.0.0.1", u"/log/v5/"},
                      unsafe_case{"host_with_port", u"127.0.0.1:80", u"/log/v5/"},
                      unsafe_case{"host_with_space", u"127.0.0.1 ", u"/log/v5/"},
                      unsafe_case{"host_with_line_end", u"127.0.0.1\r\nX: y", u"/log/v5/"},
                      unsafe_case{"host_fullwidth_solidus", u"127.0.0.1\uFF0Fx", u"/log/v5/"},
                      unsafe_case{"empty_host", u"", u"/log/v5/"},
                      unsafe_case{"open_bracket", u"[::1", u"/log/v5/"},
                      unsafe_case{"path_without_slash", u"127.0.0.1", u"log/v5/"},
                      unsafe_case{"empty_path", u"127.0.0.1", u""},
                      unsafe_case{"path_with_space", u"127.0.0.1", u"/log v5/"},
                      unsafe_case{"path_with_line_end", u"127.0.0.1", u"/log/v5/\r\nX: y"},
                      unsafe_case{"path_with_fragment", u"127.0.0.1", u"/log/v5/#x"},
                      unsafe_case{"path_with_lone_surrogate", u"127.0.0.1", u"/log/\xD800"},
                      unsafe_case{"header_with_line_end", u"127.0.0.1", u"/log/v5/",
                                  "X-A: 1\r\nX-B: 2"}),
    [](const ::testing::TestParamInfo<unsafe_case>& info) { return std::string(info.param.name); });

}  // namespace
