// The log-collection server: receives the launcher's log uploads, keeps them
// in a database (an SQLite file, or PostgreSQL) and shows them on a web page.
#include <lzo/lzoconf.h>
#include <malloc.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "collector/http/http_server.h"
#include "collector/http/listen_socket.h"
#include "collector/http/reloadable.h"
#include "collector/http/tls_identity.h"
#include "collector/http/upload_keys.h"
#include "collector/http/view_guard.h"
#include "collector/http/view_users.h"
#include "collector/options.h"
#include "collector/store/postgres_connection.h"
#include "collector/store/postgres_log_store.h"
#include "collector/store/retention.h"
#include "collector/store/sqlite_log_store.h"

namespace {

// Exit codes: a command line that is wrong, and a server that cannot start.
constexpr int exit_usage = 2, exit_failure = 1;

// Room for the connections of a burst of exits, beyond the kernel's
// default, while the loop accepts.
constexpr int listen_backlog = 4096;

struct listen_plan {
  std::string host;
  int port;
  listener_role role;
};

// What SIGHUP does: each file-backed setting read again.
using reloads = std::vector<std::function<void()>>;

// A setting read by `read` now, and again at every SIGHUP; a file that has
// become unreadable or malformed leaves the setting as it was, with a line
// why. Null, with the reason in `error`, when the first read fails.
template <typename T, typename Read>
std::shared_ptr<reloadable<T>> load(Read read, const char* what, reloads* on_hangup,
                                    std::string* error) {
  std::optional<T> first = read(error);
  if (!first) return nullptr;
  auto setting = std::make_shared<reloadable<T>>(std::make_shared<const T>(std::move(*first)));
  on_hangup->push_back([setting, read, what] {
    std::string wrong;
    if (std::optional<T> next = read(&wrong)) {
      setting->set(std::make_shared<const T>(std::move(*next)));
      std::fprintf(stderr, "collector: %s read again\n", what);
    } else {
      std::fprintf(stderr, "collector: %s kept as they were: %s\n", what, wrong.c_str());
    }
  });
  return setting;
}

}  // namespace

int main(int argc, char** argv) {
  collector_options options;
  std::string error;
  if (!parse_options(argc, argv, &options, &error)) {
    std::fprintf(stderr, "collector: %s\n(collector --help lists the options)\n", error.c_str());
    return exit_usage;
  }
  if (options.help) {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }
  // Bodies and logs are buffers of megabytes, grown, cut and freed at the
  // clients' pace: each of a MiB or more is a mapping of its own, so that
  // what one held goes back to the system as it is freed, rather than
  // staying in a heap where the next one, of another size, may not fit.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  if (lzo_init() != LZO_E_OK) {
    std::fputs("collector: the LZO library does not initialise\n", stderr);
    return exit_failure;
  }
  // The hashing and TLS library sets itself up once, on this thread: done first on
  // a worker, it leaves that thread's error state behind when it ends.
  if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, nullptr) != 1) {
    std::fputs("collector: the crypto and TLS library does not initialise\n", stderr);
    return exit_failure;
  }

  // SIGINT and SIGTERM are taken by one thread of ours, which wakes the
  // loop so that it stops and the store is closed cleanly, and SIGHUP too,
  // which has the settings' files read again; every other thread, the
  // workers included, is started with them blocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A client that goes away mid-answer must not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  reloads on_hangup;
  if (!options.upload_keys_file.empty()) {
    const std::string file = options.upload_keys_file;
    options.uploads.keys = load<upload_keys>(
        [file](std::string* wrong) { return upload_keys::read(file, wrong); }, "the upload keys",
        &on_hangup, &error);
    if (!options.uploads.keys) {
      std::fprintf(stderr, "collector: %s\n", error.c_str());
      return exit_failure;
    }
  }

  std::shared_ptr<reloadable<tls_identity>> tls;
  if (!options.tls_certificate.empty()) {
    const std::string certificate = options.tls_certificate, key = options.tls_key;
    tls = load<tls_identity>(
        [certificate, key](std::string* wrong) {
          return tls_identity::read(certificate, key, wrong);
        },
        "the TLS certificate and key", &on_hangup, &error);
    if (!tls) {
      std::fprintf(stderr, "collector: %s\n", error.c_str());
      return exit_failure;
    }
  }

  view_settings views;
  if (!options.view_users_file.empty()) {
    const std::string file = options.view_users_file;
    std::shared_ptr<reloadable<view_users>> users = load<view_users>(
        [file](std::string* wrong) { return view_users::read(file, wrong); }, "the view's users",
        &on_hangup, &error);
    if (!users) {
      std::fprintf(stderr, "collector: %s\n", error.c_str());
      return exit_failure;
    }
    views.guard = std::make_shared<view_guard>(users, login_limits{});
  }

  // At most one connection to PostgreSQL for each of the server's workers
  // and one for the retention's thread.
  const bool postgres = is_postgres_uri(options.db_path);
  std::unique_ptr<log_store> store =
      postgres ? open_postgres_store(options.db_path, options.server.workers + 1, &error)
               : open_sqlite_store(options.db_path, &error);
  if (!store) {
    std::fprintf(stderr, "collector: %s\n", error.c_str());
    return exit_failure;
  }
  // A URI may hold a password: it is never printed.
  const std::string shown = postgres ? pq_describe(options.db_path) : options.db_path;
  if (store->read_only()) {
    std::fprintf(stderr, "collector: the database %s is read-only: every upload is answered 503\n",
                 shown.c_str());
  }

  std::vector<listen_plan> plans;
  if (options.view_host.empty()) {
    plans.push_back({options.listen_host, options.listen_port, listener_role::uploads_and_views});
  } else {
    plans.push_back({options.listen_host, options.listen_port, listener_role::uploads});
    plans.push_back({options.view_host, options.view_port, listener_role::views});
  }
  int stop_fd = eventfd(0, EFD_CLOEXEC);
  bool served = stop_fd >= 0;
  if (!served) error = std::string("cannot make the stop event: ") + std::strerror(errno);
  {
    http_server server(options.uploads, views, options.server, store.get());
    for (const listen_plan& plan : plans) {
      int port = 0;
      int fd =
          served ? open_listen_socket(plan.host, plan.port, listen_backlog, &port, &error) : -1;
      if (fd < 0 || !server.add_listener(fd, plan.role, tls, &error)) {
        served = false;
        break;
      }
      std::string detail = plan.role == listener_role::views ? "the web view only"
                           : plan.role == listener_role::uploads
                               ? "only uploads, to " + options.uploads.path
                               : "uploads to " + options.uploads.path;
      std::fprintf(stderr, "collector: listening on %s://%s/ (%s, database %s)\n",
                   tls ? "https" : "http", address_text(plan.host, port).c_str(), detail.c_str(),
                   shown.c_str());
    }
    if (served) {
      std::optional<retention> old_runs;
      if (options.retain_days > 0 && !store->read_only()) {
        old_runs.emplace(store.get(), options.retain_days);
      }
      std::thread stopper([&stop_signals, &on_hangup, stop_fd] {
        int signal = 0;
        while (sigwait(&stop_signals, &signal) == 0 && signal == SIGHUP) {
          for (const auto& reload : on_hangup) reload();
        }
        uint64_t one = 1;
        (void)!write(stop_fd, &one, sizeof one);
        // What reading the files left in this thread's state of the library.
        OPENSSL_thread_stop();
      });
      served = server.run(stop_fd, &error);
      // A loop that cannot go on lets the signal thread go as a signal does.
      if (!served) pthread_kill(stopper.native_handle(), SIGTERM);
      stopper.join();
    }
    if (!served) std::fprintf(stderr, "collector: %s\n", error.c_str());
  }
  store.reset();
  if (!served) return exit_failure;
  std::fputs("collector: stopped\n", stderr);
  return 0;
}
