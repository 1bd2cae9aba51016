// The arrays of a detached start, the same on every platform: the
// executable's path, the arguments and the environment, in the system's
// encoding.
#include "platform/detached.h"

#include "platform/utf.h"

extern char** environ;

namespace platform {

void detached_command::make(const wchar* path, std::vector<std::string> arguments) {
  path_ = path_to_system(path);
  arguments_ = std::move(arguments);
  environment_.clear();
  for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable)
    environment_.emplace_back(*variable);
  argv_.clear();
  envp_.clear();
  for (std::string& argument : arguments_) argv_.push_back(argument.data());
  for (std::string& variable : environment_) envp_.push_back(variable.data());
  argv_.push_back(nullptr);
  envp_.push_back(nullptr);
}

void detached_command::fill(detached_start* start) const {
  start->path = path_.c_str();
  start->argv = argv_.data();
  start->envp = envp_.data();
}

}  // namespace platform
