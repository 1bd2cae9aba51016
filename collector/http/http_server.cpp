#include "collector/http/http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "collector/http/connection_lobby.h"
#include "collector/http/rate_window.h"
#include "collector/http/socket_answer.h"
#include "collector/http/socket_progress.h"
#include "collector/http/tls_relay.h"
#include "collector/intake/frame_decoder.h"

using steady = std::chrono::steady_clock;

struct http_server::listener {
  http_server* server = nullptr;
  listener_role role = listener_role::uploads_and_views;
  MHD_Daemon* daemon = nullptr;
  int epoll_fd = -1;  // the daemon's, which the loop waits on
  std::unique_ptr<connection_lobby> lobby;  // accepts, and holds connections until their heads
  std::unique_ptr<tls_relays> relays;       // over TLS: between the clients and the library
};

// One connection, from the end of its head to its close; the loop's
// deadlines read it.
struct http_server::connection_state {
  enum phase { head, body, serving, answering };
  connection_state() = default;
  connection_state(const connection_state&) = delete;
  connection_state& operator=(const connection_state&) = delete;
  ~connection_state() {
    if (wire >= 0) close(wire);
  }
  int fd = -1;  // the library's socket
  // Over TLS, a descriptor of the client's own socket (the relay has the
  // other), by which the answer's pace is read: the library's is a pair's.
  int wire = -1;
  client_address client;
  phase at = head;
  bool cut = false;
  steady::time_point opened, last_byte;
  std::optional<rate_window> progress;  // of the body as it comes, then of the answer
  exchange* request = nullptr;  // from the end of the head
  std::list<connection_state>::iterator place;  // in connections_
};

// One request, from the end of its head to its answer.
struct http_server::exchange {
  listener* owner = nullptr;
  connection_state* state = nullptr;
  http_request request;
  // The client's network, by which the clients take turns and shares: the
  // peer's, or for a trusted proxy the one it forwarded for.
  std::string network;
  bool upload = false;
  uint64_t length = 0;    // of the body to read
  uint64_t check_at = 0;  // bytes of the body that check_body_start looks at
  bool checked = false;
  // What the body holds of the bodies' budget, until the worker is done
  // with it; none once another network's body was given its room.
  uint64_t body_held = 0;
  bool evicted = false;
  http_response answer;   // the worker's
  std::list<exchange>::iterator place;  // in exchanges_
};

namespace {

MHD_Result collect_pair(void* out, MHD_ValueKind, const char* key, size_t key_size,
                        const char* value, size_t value_size) {
  static_cast<text_pairs*>(out)->emplace_back(std::string(key, key_size),
                                              value != nullptr ? std::string(value, value_size)
                                                               : std::string());
  return MHD_YES;
}

}  // namespace

// An answer's body given a piece at a time (http_response::next_piece):
// each piece is made on a worker while the connection waits, suspended, as
// for a request, and the answer holds one piece's share of the answers'
// budget until it has been sent.
struct http_server::streamed_answer {
  http_server* server;
  MHD_Connection* connection;
  std::string network;
  uint64_t size, charged;
  std::function<bool(std::string*)> next;
  std::string piece;
  size_t at = 0;  // bytes of the piece given to the library
  bool failed = false;

  ~streamed_answer() { server->answers_.give_back(network, charged); }

  // The library's call for more of the body, on the loop's thread; never
  // while the connection waits for a piece.
  static ssize_t read(void* cls, uint64_t pos, char* buffer, size_t max) {
    auto* self = static_cast<streamed_answer*>(cls);
    if (self->failed) return MHD_CONTENT_READER_END_WITH_ERROR;
    if (self->at == self->piece.size()) {
      if (pos >= self->size) return MHD_CONTENT_READER_END_OF_STREAM;
      try {
        self->fetch();
      } catch (const std::bad_alloc&) {
        return MHD_CONTENT_READER_END_WITH_ERROR;
      }
      return 0;
    }
    size_t given = std::min<uint64_t>({max, self->piece.size() - self->at, self->size - pos});
    std::copy_n(self->piece.data() + self->at, given, buffer);
    self->at += given;
    return static_cast<ssize_t>(given);
  }
  static void release(void* cls) { delete static_cast<streamed_answer*>(cls); }

  // A connection that no worker will resume is not left suspended.
  void fetch() {
    piece.clear();
    at = 0;
    MHD_suspend_connection(connection);
    try {
      server->workers_.post(worker_pool::lane::ordinary, network, [this](worker_pool::call call) {
        try {
          failed = call != worker_pool::call::run || !next(&piece) || piece.empty();
        } catch (const std::bad_alloc&) {
          failed = true;
        }
        MHD_resume_connection(connection);
        server->wake();
      });
    } catch (const std::bad_alloc&) {
      MHD_resume_connection(connection);
      throw;
    }
  }
};

// An answer's body, with the share of the answers' budget it holds until
// the library has sent it.
struct held_answer {
  std::string body;
  shared_budget* answers;
  std::string network;
  uint64_t charged;

  ~held_answer() { answers->give_back(network, charged); }
  // The library's call when it destroys the response that holds it.
  static void release(void* held) { delete static_cast<held_answer*>(held); }
};

namespace {

// The library's response to hold `response`'s body and its share of the
// answers' budget, which it gives back when it destroys the response. Null
// when memory runs out.
MHD_Response* make_response(http_server* server, MHD_Connection* connection,
                            http_response& response, shared_budget* answers,
                            const std::string& network, uint64_t charged) {
  if (response.next_piece) {
    std::unique_ptr<http_server::streamed_answer> body(
        new (std::nothrow) http_server::streamed_answer{server, connection, network,
                                                        response.stream_size, charged,
                                                        std::move(response.next_piece), {}});
    if (body == nullptr) {
      answers->give_back(network, charged);
      return nullptr;
    }
    MHD_Response* made =
        MHD_create_response_from_callback(response.stream_size, 64 << 10,
                                          http_server::streamed_answer::read, body.get(),
                                          http_server::streamed_answer::release);
    if (made != nullptr) body.release();  // the response's now
    return made;
  }
  std::unique_ptr<held_answer> body(
      new (std::nothrow) held_answer{std::move(response.body), answers, network, charged});
  if (body == nullptr) {
    answers->give_back(network, charged);
    return nullptr;
  }
  MHD_Response* made = MHD_create_response_from_buffer_with_free_callback_cls(
      body->body.size(), body->body.data(), held_answer::release, body.get());
  if (made != nullptr) body.release();  // the response's now
  return made;
}

// One request per connection, as the launcher makes them: the unread rest
// of a refused body can then never be taken for a request of its own. When
// memory runs out the connection closes unanswered, rather than answered
// without its headers, and the answer's share goes back at once.
MHD_Result queue_answer(http_server* server, MHD_Connection* connection,
                        http_response& response, shared_budget* answers,
                        const std::string& network, uint64_t charged) {
  MHD_Response* made = make_response(server, connection, response, answers, network, charged);
  if (made == nullptr) return MHD_NO;
  bool whole = true;
  for (const auto& [name, value] : response.headers) {
    whole = whole && MHD_add_response_header(made, name.c_str(), value.c_str()) == MHD_YES;
  }
  whole = whole && MHD_add_response_header(made, MHD_HTTP_HEADER_CONTENT_TYPE,
                                           response.content_type.c_str()) == MHD_YES;
  whole = whole && MHD_add_response_header(made, MHD_HTTP_HEADER_CONNECTION, "close") == MHD_YES;
  // Destroying the response releases its body (see release).
  MHD_Result queued = whole ? MHD_queue_response(connection, response.status, made) : MHD_NO;
  MHD_destroy_response(made);
  return queued;
}

// A log over the largest size kept whole: expanded in the lane of its own.
bool expands_past_kept_size(const upload_settings& uploads, const std::string& frame) {
  uint32_t declared = 0;
  std::string ignored;
  return check_frame_header(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(),
                            uploads.logs.hard_log_limit, &declared,
                            &ignored) == frame_status::ok &&
         declared > uploads.logs.max_log_size;
}

}  // namespace

struct server_callbacks {
  // From now until the connection closes the client reads its answer, as
  // fast as the server's rate asks.
  static void start_answering(http_server* server, http_server::connection_state* state) {
    state->at = http_server::connection_state::answering;
    state->progress.emplace(server->limits_.min_rate_bytes, server->limits_.min_rate_window,
                            steady::now());
  }

  static void notify(void* cls, MHD_Connection*, void** context,
                     MHD_ConnectionNotificationCode code) {
    auto* owner = static_cast<http_server::listener*>(cls);
    http_server* server = owner->server;
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      // The state that enter() made for it.
      *context = std::exchange(server->arriving_, nullptr);
    } else if (auto* state = static_cast<http_server::connection_state*>(*context)) {
      if (state->request != nullptr) state->request->state = nullptr;
      *context = nullptr;
      owner->lobby->left(state->client);
      server->connections_.erase(state->place);
    }
  }

  static void completed(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
    auto* request = static_cast<http_server::exchange*>(*context);
    if (request == nullptr) return;
    request->owner->server->bodies_.give_back(request->network, request->body_held);
    if (request->state != nullptr) request->state->request = nullptr;
    *context = nullptr;
    request->owner->server->exchanges_.erase(request->place);
  }

  // The end of the head: the request as the handlers see it, and the
  // handlers' first decision.
  static MHD_Result begin(http_server::listener* owner, MHD_Connection* connection,
                          const char* url, const char* method, void** context) {
    http_server* server = owner->server;
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    auto* state = info != nullptr
                      ? static_cast<http_server::connection_state*>(info->socket_context)
                      : nullptr;
    if (state == nullptr) return MHD_NO;
    std::list<http_server::exchange>& requests = server->exchanges_;
    requests.emplace_front();
    http_server::exchange* request = &requests.front();
    request->place = requests.begin();
    request->owner = owner;
    request->state = state;
    state->request = request;
    *context = request;
    http_request& made = request->request;
    made.method = method;
    made.path = url;
    MHD_get_connection_values_n(connection, MHD_HEADER_KIND, collect_pair, &made.headers);
    MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, collect_pair, &made.query);
    made.client = state->client.text;
    request->network = state->client.prefix;
    // A trusted proxy's requests are its clients'.
    if (server->limits_.trusted_proxy && state->client == *server->limits_.trusted_proxy) {
      if (std::optional<client_address> forwarded = forwarded_client(made.headers)) {
        made.client = forwarded->text;
        request->network = forwarded->prefix;
      }
    }

    head_decision decision = decide_head(server->uploads_, owner->role, made);
    if (decision.answer) {
      start_answering(server, request->state);
      return queue_answer(server, connection, *decision.answer, &server->answers_,
                          request->network, 0);
    }
    request->upload = decision.upload;
    request->length = decision.body_length;
    request->check_at = std::min(decision.checked_start, decision.body_length);
    steady::time_point now = steady::now();
    request->state->at = http_server::connection_state::body;
    request->state->last_byte = now;
    request->state->progress.emplace(server->limits_.min_rate_bytes,
                                     server->limits_.min_rate_window, now);
    return MHD_YES;
  }

  // A part of the body: kept, within the budget, and its start checked as
  // soon as it is in.
  static MHD_Result receive(http_server::exchange* request, const char* data, size_t size) {
    http_server* server = request->owner->server;
    http_request& made = request->request;
    if (!request->upload || request->evicted) return MHD_NO;
    size = std::min<uint64_t>(size, request->length - made.body.size());
    if (!make_room(server, request, size)) {
      answer_on_socket(request->state->fd,
                       come_back_later(made, "the server holds as many bodies as it may"));
      return MHD_NO;
    }
    request->body_held += size;
    made.body.append(data, size);
    request->state->last_byte = steady::now();
    if (!request->checked && made.body.size() >= request->check_at) {
      request->checked = true;
      if (auto refusal = check_body_start(server->uploads_, made, request->length)) {
        answer_on_socket(request->state->fd, *refusal);
        return MHD_NO;
      }
    }
    return MHD_YES;
  }

  // The whole request is in: a worker serves it while the connection waits,
  // suspended, and the loop goes on with the others.
  static void hand_over(http_server::exchange* request, MHD_Connection* connection) {
    http_server* server = request->owner->server;
    request->state->at = http_server::connection_state::serving;
    MHD_suspend_connection(connection);
    // A connection that no worker will resume is not left suspended.
    struct resume_unless_posted {
      MHD_Connection* connection;
      bool posted = false;
      ~resume_unless_posted() {
        if (!posted) MHD_resume_connection(connection);
      }
    } guard{connection};
    worker_pool::lane lane = request->upload && expands_past_kept_size(server->uploads_,
                                                                       request->request.body)
                                 ? worker_pool::lane::large
                                 : worker_pool::lane::ordinary;
    server->workers_.post(lane, request->network, [server, request, connection](
                                                      worker_pool::call call) {
      try {
        request->answer =
            call == worker_pool::call::run
                ? serve_request(server->uploads_, server->views_, request->owner->role,
                                server->store_, request->request)
                : come_back_later(request->request, call == worker_pool::call::stopping
                                                        ? "the server is stopping"
                                                        : "the server is too busy now");
      } catch (const std::bad_alloc&) {
        // Memory running out is a condition that passes: the client is
        // asked to come back rather than told that it erred.
        request->answer = come_back_later(request->request, "the server is out of memory");
      }
      // The body is not needed for the answer; its share of the budget goes
      // back on the loop's thread, which keeps the budgets.
      std::string().swap(request->request.body);
      MHD_resume_connection(connection);
      server->wake();
    });
    guard.posted = true;
  }

  // The body's share goes back; a page's answer holds its share of the
  // answers' budget from now until it has been sent (an upload's is a line).
  static MHD_Result answer(http_server* server, http_server::exchange* request,
                           MHD_Connection* connection) {
    start_answering(server, request->state);
    server->bodies_.give_back(request->network, std::exchange(request->body_held, 0));
    const http_response& made = request->answer;
    uint64_t size = request->upload ? 0 : made.next_piece ? made.piece_bound : made.body.size();
    if (!server->answers_.take(request->network, size, true)) {
      request->answer =
          come_back_later(request->request, "the server holds as many answers as it may");
      size = 0;
    }
    return queue_answer(server, connection, request->answer, &server->answers_, request->network,
                        size);
  }

  // Room for `size` more bytes of `asker`'s body. When the budget is full and
  // the asker's network is within its share, the network most over its own
  // gives up its largest body still being received (answered 503, so that
  // its client sends it again later), until the room is there.
  static bool make_room(http_server* server, http_server::exchange* asker, uint64_t size) {
    while (!server->bodies_.take(asker->network, size)) {
      std::optional<std::string> over = server->bodies_.over_share(asker->network, size);
      if (!over) return false;
      http_server::exchange* largest = nullptr;
      for (http_server::exchange& each : server->exchanges_) {
        if (&each != asker && each.network == *over && each.body_held > 0 &&
            each.state != nullptr && each.state->at == http_server::connection_state::body &&
            (largest == nullptr || each.body_held > largest->body_held)) {
          largest = &each;
        }
      }
      if (largest == nullptr) return false;
      answer_on_socket(largest->state->fd,
                       come_back_later(largest->request, "the server needs the room for others"));
      largest->state->cut = true;
      shutdown(largest->state->fd, SHUT_RDWR);
      largest->evicted = true;
      server->bodies_.give_back(largest->network, std::exchange(largest->body_held, 0));
      std::string().swap(largest->request.body);
    }
    return true;
  }

  // Memory running out on the loop's thread closes the connection at hand;
  // no exception may cross the library's C code.
  static MHD_Result access(void* cls, MHD_Connection* connection, const char* url,
                           const char* method, const char* version, const char* data,
                           size_t* size, void** context) {
    try {
      return step(cls, connection, url, method, version, data, size, context);
    } catch (const std::bad_alloc&) {
      return MHD_NO;
    }
  }

  static MHD_Result step(void* cls, MHD_Connection* connection, const char* url,
                         const char* method, const char*, const char* data, size_t* size,
                         void** context) {
    auto* owner = static_cast<http_server::listener*>(cls);
    auto* request = static_cast<http_server::exchange*>(*context);
    if (request == nullptr) {
      if (begin(owner, connection, url, method, context) != MHD_YES) return MHD_NO;
      request = static_cast<http_server::exchange*>(*context);
      if (request->state->at != http_server::connection_state::body) return MHD_YES;
      // An empty upload is refused at once; any other is checked as its
      // body comes.
      if (request->upload && request->length == 0) {
        if (auto refusal = check_body_start(owner->server->uploads_, request->request, 0)) {
          start_answering(owner->server, request->state);
          return queue_answer(owner->server, connection, *refusal, &owner->server->answers_,
                              request->network, 0);
        }
      }
      return MHD_YES;
    }
    if (*size != 0) {
      size_t given = *size;
      *size = 0;
      return receive(request, data, given);
    }
    switch (request->state->at) {
      case http_server::connection_state::body:
        hand_over(request, connection);
        return MHD_YES;
      case http_server::connection_state::serving:
        return answer(owner->server, request, connection);
      default:
        return MHD_YES;
    }
  }
};

http_server::http_server(upload_settings uploads, view_settings views, const server_limits& limits,
                         log_store* store)
    : uploads_(std::move(uploads)),
      views_(std::move(views)),
      limits_(limits),
      store_(store),
      workers_(limits.workers, limits.longest_queue_wait) {
  bodies_.set_limit(limits_.body_budget != 0 ? limits_.body_budget
                                              : uint64_t{limits_.workers} * uploads_.max_body);
  answers_.set_limit(limits_.answer_budget != 0
                         ? limits_.answer_budget
                         : uint64_t{limits_.workers} * uploads_.logs.max_log_size);
}

http_server::~http_server() {
  stop();
  if (wake_fd_ >= 0) close(wake_fd_);
}

// The library does not wake a loop that it does not run itself when a
// connection is resumed: the worker does.
void http_server::wake() {
  uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
}

bool http_server::add_listener(int listen_fd, listener_role role,
                                std::shared_ptr<const reloadable<tls_identity>> tls,
                                std::string* error) {
  // Without its wake event the loop would not hear of resumed connections.
  if (wake_fd_ < 0) {
    if (listen_fd >= 0) close(listen_fd);
    *error = "the server cannot make the event that wakes its loop";
    return false;
  }
  auto made = std::make_unique<listener>();
  made->server = this;
  made->role = role;
  // The lobby accepts, and hands the library only connections whose heads
  // are whole; it keeps the limits on connections too.
  lobby_settings lobby;
  lobby.head_limit = limits_.connection_memory;
  lobby.max_connections = limits_.max_connections;
  lobby.max_per_prefix = limits_.max_per_prefix;
  lobby.max_per_address = limits_.max_per_address;
  lobby.head_deadline = limits_.head_deadline;
  lobby.trusted_proxy = limits_.trusted_proxy;
  lobby.tls = std::move(tls);
  if (lobby.tls) {
    // An answer that its client does not take goes as one too slow would.
    made->relays = std::make_unique<tls_relays>(limits_.min_rate_window);
    if (made->relays->wait_fd() < 0) {
      if (listen_fd >= 0) close(listen_fd);
      *error = "the server cannot make the event set of its TLS relays";
      return false;
    }
  }
  made->lobby = std::make_unique<connection_lobby>(
      lobby, listen_fd,
      [this, owner = made.get()](lobby_arrival arrival) { enter(owner, std::move(arrival)); },
      [](const client_address& client, int status, const std::string& reason) {
        return malformed_request(client.text, status, reason);
      });
  if (made->lobby->wait_fd() < 0) {
    *error = "the server cannot make the event set of its lobby";
    return false;
  }
  unsigned flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_NO_LISTEN_SOCKET;
  std::vector<MHD_OptionItem> options = {
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(limits_.connection_memory),
       nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, limits_.max_connections, nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, limits_.idle_seconds, nullptr},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&server_callbacks::notify),
       made.get()},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&server_callbacks::completed),
       made.get()},
  };
  options.push_back({MHD_OPTION_END, 0, nullptr});
  made->daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &server_callbacks::access,
                                  made.get(), MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
  if (made->daemon == nullptr) {
    *error = "the HTTP library does not start";
    return false;
  }
  // The daemon's descriptor stays the same for its life: asked for once.
  const MHD_DaemonInfo* info = MHD_get_daemon_info(made->daemon, MHD_DAEMON_INFO_EPOLL_FD);
  if (info == nullptr) {
    MHD_stop_daemon(made->daemon);
    *error = "the HTTP library gives no descriptor to wait on";
    return false;
  }
  made->epoll_fd = info->epoll_fd;
  listeners_.push_back(std::move(made));
  return true;
}

void http_server::add_connection(size_t index, int fd, const sockaddr* peer, socklen_t size) {
  listeners_.at(index)->lobby->admit(fd, peer, size);
}

void http_server::enter(listener* owner, lobby_arrival arrival) {
  const auto* address = reinterpret_cast<const sockaddr*>(&arrival.peer);
  const client_address client = address_of(address, arrival.peer_size);
  // Over TLS the library is given one end of a pair, and the relay the
  // other with the client's socket.
  int fd = arrival.fd, wire = -1;
  if (arrival.tls) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
      close(arrival.fd);
      owner->lobby->left(client);
      return;
    }
    wire = dup(arrival.fd);
    fd = pair[1];
    owner->relays->add(arrival.fd, std::move(arrival.tls), pair[0], std::move(arrival.ahead));
  }
  try {
    connections_.emplace_front();
  } catch (const std::bad_alloc&) {
    close(fd);
    if (wire >= 0) close(wire);
    owner->lobby->left(client);
    return;
  }
  connection_state& state = connections_.front();
  state.place = connections_.begin();
  state.fd = fd;
  state.wire = wire;
  state.client = client;
  state.opened = steady::now();
  // The library tells of the connection (notify) before it returns, and
  // closes the socket when it cannot take it.
  arriving_ = &state;
  MHD_add_connection(owner->daemon, fd, address, arrival.peer_size);
  if (arriving_ != nullptr) {
    arriving_ = nullptr;
    owner->lobby->left(state.client);
    connections_.erase(state.place);
  }
}

http_server::turn http_server::run_once(int timeout_ms, int stop_fd, std::string* error) {
  int sweep_ms = static_cast<int>(limits_.sweep_interval.count());
  std::vector<pollfd> waits;
  for (const auto& each : listeners_) {
    waits.push_back({each->epoll_fd, POLLIN, 0});
    waits.push_back({each->lobby->wait_fd(), POLLIN, 0});
    if (each->relays) waits.push_back({each->relays->wait_fd(), POLLIN, 0});
    MHD_UNSIGNED_LONG_LONG due = 0;
    if (MHD_get_timeout(each->daemon, &due) == MHD_YES) {
      timeout_ms = static_cast<int>(std::min<MHD_UNSIGNED_LONG_LONG>(due, timeout_ms));
    }
  }
  const size_t wake_at = waits.size();
  waits.push_back({wake_fd_, POLLIN, 0});
  if (stop_fd >= 0) waits.push_back({stop_fd, POLLIN, 0});
  // A signal that cuts the wait short costs nothing: the turn serves what
  // is ready. Any other failure is not one that the loop can mend, nor
  // wait out without spinning: it stops, with the reason.
  if (poll(waits.data(), waits.size(), std::min(timeout_ms, sweep_ms)) < 0 && errno != EINTR) {
    *error = std::string("the event loop cannot wait: ") + std::strerror(errno);
    return turn::failed;
  }
  if (stop_fd >= 0 && (waits.back().revents & POLLIN) != 0) return turn::stopping;
  // Only that the wake is cleared matters, not its count; a read that
  // fails leaves it set, and the next turn reads it.
  if ((waits[wake_at].revents & POLLIN) != 0) {
    uint64_t woken = 0;
    (void)!read(wake_fd_, &woken, sizeof woken);
  }
  for (const auto& each : listeners_) {
    each->lobby->serve();
    if (each->relays) each->relays->serve();
    if (MHD_run(each->daemon) != MHD_YES) {
      *error = "the HTTP library does not run its event loop";
      return turn::failed;
    }
  }
  if (steady::now() >= next_sweep_) {
    for (const auto& each : listeners_) {
      each->lobby->sweep(steady::now());
      if (each->relays) each->relays->sweep(steady::now());
    }
    cut_late_connections();
    workers_.cancel_late();
    next_sweep_ = steady::now() + std::chrono::milliseconds(sweep_ms);
  }
  return turn::served;
}

bool http_server::run(int stop_fd, std::string* error) {
  for (;;) {
    // Memory running out on this thread costs the turn, not the server:
    // what the turn left undone, such as cutting a late connection, is done
    // at the next.
    try {
      switch (run_once(1000, stop_fd, error)) {
        case turn::served: break;
        case turn::stopping: return true;
        case turn::failed: return false;
      }
    } catch (const std::bad_alloc&) {
    }
  }
}

// The library times out a connection that is silent; a client that sends or
// reads a byte now and then is cut here, by its phase's deadline or rate,
// and so is one that has closed its side before its request was whole (the
// library would wait for its time-out). The library then finds the socket
// shut and closes the connection.
void http_server::cut_late_connections() {
  steady::time_point now = steady::now();
  for (connection_state& state : connections_) {
    if (state.cut || state.fd < 0) continue;
    bool receiving = state.at == connection_state::body && state.request != nullptr &&
                     state.request->request.body.size() < state.request->length;
    if (state.at == connection_state::answering) {
      // An answer that the client reads slower than the rate is given up.
      std::optional<uint64_t> read = bytes_acknowledged(state.wire >= 0 ? state.wire : state.fd);
      if (read && !state.progress->moving(*read, now)) {
        state.cut = true;
        shutdown(state.fd, SHUT_RDWR);
      }
      continue;
    }
    if (state.at != connection_state::head && !receiving) continue;
    char byte;
    bool closed = recv(state.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    bool late = false;
    if (receiving) {
      // What the library read before the end it saw is handed over within a
      // turn: a body that has not grown since the last look has ended short.
      late = (closed && now - state.last_byte >= limits_.sweep_interval) ||
             now - state.last_byte > limits_.body_stall ||
             !state.progress->moving(state.request->request.body.size(), now);
      if (late) {
        const http_request& made = state.request->request;
        answer_on_socket(state.fd, body_cut_short(made, made.body.size(), state.request->length));
      }
    } else {
      late = closed || now - state.opened > limits_.head_deadline;
    }
    if (late) {
      state.cut = true;
      shutdown(state.fd, SHUT_RDWR);
    }
  }
}

void http_server::stop() {
  if (stopped_) return;
  stopped_ = true;
  // Every connection that a worker holds is resumed, answered or not; the
  // library must see them resumed before it stops.
  workers_.stop();
  for (int turn = 0; turn < 2; ++turn) {
    for (const auto& each : listeners_) MHD_run(each->daemon);
  }
  for (const auto& each : listeners_) MHD_stop_daemon(each->daemon);
  listeners_.clear();
}
