// The message box: a line on the original standard error, and a modal
// dialog where a desktop session and zenity are present.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/posix/system.h"
#include "platform/utf.h"

extern char** environ;

namespace platform::posix {
namespace {

void write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

bool desktop_session() {
  const char* x = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  return (x != nullptr && x[0] != 0) || (wayland != nullptr && wayland[0] != 0);
}

// The dialog's text is shown as plain text, never as markup, and reaches
// zenity as one argument without a shell.
void show_dialog(const std::string& text) {
  std::string option = "--text=" + text;
  char* args[] = {const_cast<char*>("zenity"), const_cast<char*>("--error"),
                  const_cast<char*>("--title=Error"), const_cast<char*>("--no-markup"),
                  option.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (original_stderr() >= 0) posix_spawn_file_actions_adddup2(&actions, original_stderr(), 2);
  pid_t child;
  int started = posix_spawnp(&child, "zenity", &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return;
  int status;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

void message_box(const wchar* text) {
  std::string utf8 = path_to_system(text);
  if (original_stderr() >= 0) write_all(original_stderr(), "Error: " + utf8 + "\n");
  if (desktop_session()) show_dialog(utf8);
}

}  // namespace platform::posix
