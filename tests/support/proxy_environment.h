// Test support: the proxy variables as a case sets them, put back as they
// were when the case ends.
#pragma once
#include <cstdlib>
#include <optional>
#include <string>

class proxy_environment {
 public:
  // A null value leaves the variable unset; NO_PROXY is always cleared.
  proxy_environment(const char* http_proxy, const char* no_proxy) {
    for (int i = 0; i < 3; ++i) {
      const char* old = std::getenv(names_[i]);
      if (old != nullptr) saved_[i] = old;
      unsetenv(names_[i]);
    }
    if (http_proxy != nullptr) setenv("http_proxy", http_proxy, 1);
    if (no_proxy != nullptr) setenv("no_proxy", no_proxy, 1);
  }
  ~proxy_environment() {
    for (int i = 0; i < 3; ++i) {
      if (saved_[i]) {
        setenv(names_[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(names_[i]);
      }
    }
  }
  proxy_environment(const proxy_environment&) = delete;
  proxy_environment& operator=(const proxy_environment&) = delete;

 private:
  const char* names_[3] = {"http_proxy", "no_proxy", "NO_PROXY"};
  std::optional<std::string> saved_[3];
};
