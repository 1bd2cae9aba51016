// The log-collection server: receives the launcher's log uploads, keeps them
// in an SQLite database and shows them on a web page.
#include <lzo/lzoconf.h>
#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "collector/http_handlers.h"
#include "collector/sqlite_log_store.h"
#include "collector/options.h"
#include "collector/retention.h"

namespace {

// Exit codes: a command line that is wrong, and a server that cannot start.
constexpr int exit_usage = 2, exit_failure = 1;

std::string address_text(const std::string& host, int port) {
  bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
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
  if (lzo_init() != LZO_E_OK) {
    std::fputs("collector: the LZO library does not initialise\n", stderr);
    return exit_failure;
  }

  // SIGINT and SIGTERM are taken by one thread of ours, which stops the
  // server so that the store is closed cleanly; every other thread, the
  // server's included, is started with them blocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A client that goes away mid-answer must not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<log_store> store = open_sqlite_store(options.db_path, &error);
  if (!store) {
    std::fprintf(stderr, "collector: %s\n", error.c_str());
    return exit_failure;
  }
  if (store->read_only()) {
    std::fprintf(stderr, "collector: the database %s is read-only: every upload is answered 503\n",
                 options.db_path.c_str());
  }

  httplib::Server server;
  install_handlers(&server, options, store.get());
  int port = options.listen_port;
  bool bound = port == 0 ? (port = server.bind_to_any_port(options.listen_host)) > 0
                         : server.bind_to_port(options.listen_host, port);
  if (!bound) {
    int cause = errno;
    std::fprintf(stderr, "collector: cannot listen on %s: %s\n",
                 address_text(options.listen_host, options.listen_port).c_str(),
                 cause != 0 ? std::strerror(cause) : "the address is not usable");
    return exit_failure;
  }
  std::fprintf(stderr, "collector: listening on http://%s/ (uploads to %s, database %s)\n",
               address_text(options.listen_host, port).c_str(), options.upload_path.c_str(),
               options.db_path.c_str());

  std::optional<retention> old_runs;
  if (options.retain_days > 0 && !store->read_only()) {
    old_runs.emplace(store.get(), options.retain_days);
  }

  std::thread stopper([&server, &stop_signals] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    server.stop();
  });
  bool served = server.listen_after_bind();
  if (!served) {
    // The server ended by itself: wake the stopper so that it can be joined.
    pthread_kill(stopper.native_handle(), SIGTERM);
  }
  stopper.join();
  old_runs.reset();
  store.reset();
  std::fputs("collector: stopped\n", stderr);
  return served ? 0 : exit_failure;
}
