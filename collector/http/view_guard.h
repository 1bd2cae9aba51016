// HTTP Basic authentication for every page and API path (--view-users),
// with failed attempts limited per client address: past the limit within a
// window, a client is refused without its password being hashed, so that
// guessing costs the guesser the window and the server no hashing.
#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "collector/http/http_message.h"
#include "collector/http/reloadable.h"
#include "collector/http/view_users.h"

struct login_limits {
  unsigned failures = 10;  // per address within the window
  std::chrono::seconds window{60};
  size_t addresses = 10000;  // remembered at most; the oldest go first
};

class view_guard {
 public:
  view_guard(std::shared_ptr<const reloadable<view_users>> users, const login_limits& limits);

  enum class verdict { admitted, unknown, too_many };
  // The request's Authorization checked, for `request.client`. Waits on the
  // hash: called on a worker.
  verdict check(const http_request& request);

 private:
  bool over_limit(const std::string& client, std::chrono::steady_clock::time_point now);
  void failed(const std::string& client, std::chrono::steady_clock::time_point now);

  const std::shared_ptr<const reloadable<view_users>> users_;
  const login_limits limits_;
  struct failures {
    unsigned count = 0;
    std::chrono::steady_clock::time_point since;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, failures> failures_;
};
