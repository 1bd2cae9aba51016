// The collector's HTTP layer, made for clients that may be hostile: one
// event loop (libmicrohttpd, driven by this thread) serves every connection,
// so an idle or trickling client costs its connection's memory, never a
// thread; what waits on the store runs on a fixed pool of workers.
//
// What one connection can hold: its request line and headers within
// `connection_memory`, then, on the upload path only, its body (at most
// --max-body), and its answer; all bodies held together stay within one
// budget, and all answers of pages within another, so that clients of the
// web view never take the room of uploads. Each worker holds at most one
// body and one decompressed log. A connection waits in a lobby of its own
// until its head is whole and checked (connection_lobby.h), which also
// keeps the limits on connections; the body has deadlines: the whole body,
// and a body that stops coming; an answer has only the library's time-out
// for a connection without traffic.
#pragma once
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "collector/http/client_address.h"
#include "collector/http/connection_lobby.h"
#include "collector/http/http_handlers.h"
#include "collector/http/shared_budget.h"
#include "collector/http/worker_pool.h"
#include "collector/store/log_store.h"

struct MHD_Daemon;
struct MHD_Connection;

struct server_limits {
  size_t connection_memory = 32 << 10;  // request line and headers
  unsigned max_connections = 1024;      // per listener
  unsigned max_per_prefix = 256;        // per listener and client network (/24, /64)
  unsigned max_per_address = 128;       // per listener and client address
  // Its requests are from the client that its X-Forwarded-For names, and
  // its connections count only against max_connections.
  std::optional<client_address> trusted_proxy;
  std::chrono::milliseconds head_deadline{10'000};  // from accept to the end of the head
  // A body must bring at least this much in every window of this long, and
  // a client must read its answer as fast.
  uint64_t min_rate_bytes = 16 << 10;
  std::chrono::milliseconds min_rate_window{10'000};
  std::chrono::milliseconds body_stall{5'000};  // no byte of a body for so long
  unsigned idle_seconds = 10;  // the library's own: any phase without traffic
  std::chrono::milliseconds sweep_interval{250};  // how often the deadlines are looked at
  unsigned workers = 4;
  // The longest that a request waits for a worker before it is answered
  // 503 (the launcher then keeps its log), well within the launcher's own
  // patience.
  std::chrono::milliseconds longest_queue_wait{10'000};
  uint64_t body_budget = 0;    // bytes of bodies held; 0: workers × max_body
  uint64_t answer_budget = 0;  // bytes of pages' answers; 0: workers × max_log_size
};

class http_server {
 public:
  http_server(upload_settings uploads, view_settings views, const server_limits& limits,
              log_store* store);
  ~http_server();  // stop()
  http_server(const http_server&) = delete;
  http_server& operator=(const http_server&) = delete;

  // Serves `role` on `listen_fd` (a listening socket, taken over); with -1,
  // only on connections given to add_connection; over TLS with the identity
  // that `tls` holds at each accept, when set. False, with the reason, when
  // the library cannot start.
  bool add_listener(int listen_fd, listener_role role,
                    std::shared_ptr<const reloadable<tls_identity>> tls, std::string* error);
  // Hands a connected socket (taken over) to listener `index`, as if it had
  // been accepted from `peer`.
  void add_connection(size_t index, int fd, const sockaddr* peer, socklen_t size);

  // How a turn of the loop ended.
  enum class turn { served, stopping, failed };
  // One turn of the loop: waits up to `timeout_ms` for traffic, serves it,
  // and cuts what is late. `stopping` when `stop_fd` (if not -1) became
  // readable; `failed`, with the reason in `error`, when the loop cannot
  // wait or the library cannot serve: the loop cannot go on.
  turn run_once(int timeout_ms, int stop_fd, std::string* error);
  // Turns until `stop_fd` becomes readable (true) or a turn fails (false,
  // with the reason in `error`).
  bool run(int stop_fd, std::string* error);
  // Lets the running store calls end, answers the waiting ones 503, and
  // closes every connection.
  void stop();

  struct listener;
  struct connection_state;
  struct exchange;
  struct streamed_answer;

 private:
  // A connection whose head is whole, from a listener's lobby to its
  // library.
  void enter(listener* owner, lobby_arrival arrival);
  void cut_late_connections();
  void wake();

  const upload_settings uploads_;
  const view_settings views_;
  server_limits limits_;
  log_store* store_;
  worker_pool workers_;
  shared_budget bodies_, answers_;
  std::vector<std::unique_ptr<listener>> listeners_;
  // Each connection's state, from the library's notice that it opened to
  // the one that it closed; each request's, from the end of its head to the
  // library's notice that it completed. Erased there, and nowhere else.
  std::list<connection_state> connections_;
  connection_state* arriving_ = nullptr;  // during MHD_add_connection
  std::list<exchange> exchanges_;
  std::chrono::steady_clock::time_point next_sweep_{};
  bool stopped_ = false;
  int wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

  friend struct server_callbacks;
};
