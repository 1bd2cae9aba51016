// A launcher for whole-process tests of faults that cannot be made for
// real: before the start-up it replaces the seam entries that the variable
// LAUNCHER_TEST_FAULTS names (comma-separated), or arms the interpreter's
// faults that it names (interpreter_faults.h), then runs as the product does.
// "flushes" is no fault but a record: the path of every file that is made
// durable, a line each, appended to the file that LAUNCHER_TEST_RECORD names.
// "sender_start": the detached sender cannot be started. "sender_last_look":
// the folder's sender, its first round over, makes the file
// LAUNCHER_TEST_GATE.waiting and waits (a minute at most) for the file
// LAUNCHER_TEST_GATE before it lets the lock go and looks again.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "launcher/sender_role.h"
#include "launcher/startup.h"
#include "platform/ops.h"
#include "support/interpreter_faults.h"

namespace {

// The path that the descriptor `file` was opened at, or "".
std::string opened_path(platform::file_handle file) {
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", static_cast<int>(file));
  ssize_t n = readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Only a sender reads a sealed block.
bool in_sender = false;

void install(const std::string& fault) {
  platform::ops_table& ops = platform::ops();
  if (fault == "capture") {
    ops.create_capture_file = [](const char16_t*, platform::file_handle*) {
      return platform::ERROR_NOT_ENOUGH_MEMORY;
    };
  } else if (fault == "redirect") {
    ops.redirect_standard_error = [](platform::file_handle) {
      return platform::ERROR_INVALID_HANDLE;
    };
  } else if (fault == "os_version") {
    ops.get_os_version = [](platform::os_version*) { return false; };
  } else if (fault == "native_info") {
    ops.find_native_system_info = []() -> platform::native_system_info_fn { return nullptr; };
  } else if (fault == "working_directory") {
    ops.set_current_directory = [](const char16_t*) { return platform::ERROR_ACCESS_DENIED; };
  } else if (fault == "boot_script_load") {
    // The boot script's resource is found and its size read, then it cannot
    // be read: every lookup after the first fails.
    ops.find_resource = [](platform::resource_id type, platform::resource_id name,
                           const void** data, uint32_t* size) {
      static bool looked_up = false;
      if (std::exchange(looked_up, true)) return platform::ERROR_RESOURCE_DATA_NOT_FOUND;
      return platform::system_ops().find_resource(type, name, data, size);
    };
  } else if (fault == "flushes") {
    ops.flush_file = [](platform::file_handle file) {
      std::string path = opened_path(file);
      if (const char* record = std::getenv("LAUNCHER_TEST_RECORD");
          record != nullptr && !path.empty()) {
        if (FILE* out = std::fopen(record, "a")) {
          std::fprintf(out, "%s\n", path.c_str());
          std::fclose(out);
        }
      }
      return platform::system_ops().flush_file(file);
    };
  } else if (fault == "sender_start") {
    ops.start_detached = [](const platform::detached_start&) {
      return platform::ERROR_NOT_ENOUGH_MEMORY;
    };
  } else if (fault == "sender_last_look") {
    ops.read_sealed_block = [](platform::file_handle block, void* data, uint32_t capacity,
                               uint32_t* size) {
      platform::error_code error =
          platform::system_ops().read_sealed_block(block, data, capacity, size);
      in_sender = error == platform::ERROR_SUCCESS;
      return error;
    };
    ops.close_file = [](platform::file_handle file) {
      static bool waited = false;
      const char* gate = std::getenv("LAUNCHER_TEST_GATE");
      std::string path = opened_path(file);
      if (in_sender && gate != nullptr && !waited && path.ends_with("/sender.lock")) {
        waited = true;
        if (FILE* waiting = std::fopen((std::string(gate) + ".waiting").c_str(), "w"))
          std::fclose(waiting);
        for (int i = 0; i < 3000 && !exists(gate); ++i) usleep(20000);
      }
      return platform::system_ops().close_file(file);
    };
  } else {
    arm_interpreter_fault(fault);
  }
}

}  // namespace

int main(int argc, char** argv) {
  platform::keep_process_arguments(argc, argv);
  if (const char* faults = std::getenv("LAUNCHER_TEST_FAULTS")) {
    std::string list = faults;
    for (size_t start = 0; start <= list.size();) {
      size_t comma = list.find(',', start);
      if (comma == std::string::npos) comma = list.size();
      install(list.substr(start, comma - start));
      start = comma + 1;
    }
  }
  int code = 0;
  if (run_as_sender(argc, argv, &code)) return code;
  return WinMain();
}
