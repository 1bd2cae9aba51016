// Test and benchmark support: a PostgreSQL server of this process's own,
// run by tests/support/postgres-server.sh (its path is the macro
// POSTGRES_SERVER_SCRIPT, which the build defines). The server is stopped
// and its folder removed when the holder goes, and also when the process
// dies without that: the script then sees the end of its input.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

class postgres_server {
 public:
  // `settings`: server settings as name=value, e.g. "fsync=off".
  explicit postgres_server(const std::vector<std::string>& settings = {}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    std::vector<std::string> args{"bash", POSTGRES_SERVER_SCRIPT};
    args.insert(args.end(), settings.begin(), settings.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      // A session of its own: a signal to the test's process group (Ctrl-C)
      // ends the test, whose end then stops the server in order.
      setsid();
      dup2(in[0], 0);
      dup2(out[1], 1);
      execvp("bash", argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    if (pid_ > 0) uri_ = answer();
    if (uri_.rfind("postgresql://", 0) != 0) uri_.clear();
  }

  ~postgres_server() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    if (pid_ > 0) {
      int status;
      waitpid(pid_, &status, 0);
    }
  }
  postgres_server(const postgres_server&) = delete;
  postgres_server& operator=(const postgres_server&) = delete;

  // The URI of the database `postgres`; empty when the server did not start.
  const std::string& uri() const { return uri_; }

  // A new database `name` (lower-case letters, digits, _): its URI, or empty.
  std::string create_database(const std::string& name) {
    std::string uri = command("database " + name);
    return uri.rfind("postgresql://", 0) == 0 ? uri : std::string();
  }

  bool stop() { return command("stop") == "stopped"; }
  bool start() { return command("start") == "started"; }

 private:
  std::string command(const std::string& line) {
    std::string text = line + "\n";
    if (to_ < 0 || write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      return {};
    return answer();
  }

  // One line from the script, within a bound that covers a slow start.
  std::string answer() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::string line;
    char c;
    while (from_ >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd ready{from_, POLLIN, 0};
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
      if (read(from_, &c, 1) != 1 || c == '\n') return line;
      line += c;
    }
    return {};
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string uri_;
};
