#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/posix/system.h"
#include "platform/utf.h"

namespace platform::posix {
int kept_argc = 0;
char** kept_argv = nullptr;
int kept_stderr = -1;

namespace {

// Creates each missing level of an absolute path with mode 0700. A folder
// that is there already, as it is at every start but the first, costs one
// look.
bool make_folders(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    std::string level = path.substr(0, at);
    if (mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string home_folder() {
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  std::vector<char> buffer(16384);
  passwd entry, *found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return found->pw_dir;
  return "";
}

}  // namespace

// Before the arguments are kept, descriptor 2 is still the original.
int original_stderr() { return kept_argv != nullptr ? kept_stderr : 2; }

error_code module_path(wchar* path, size_t capacity) {
  char buffer[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n < 0) return error_from_errno(errno);
  if (static_cast<size_t>(n) >= sizeof buffer) return ERROR_INSUFFICIENT_BUFFER;
  buffer[n] = 0;
  std::u16string wide = path_from_system(buffer);
  return wide_copy(path, capacity, wide.c_str()) ? ERROR_SUCCESS : ERROR_INSUFFICIENT_BUFFER;
}

// Built once and never released, like the command line it copies: the
// stub module reads it until the process ends, inside the exit handler too,
// which runs after the destructors of anything made later than its
// registration (a function-local static among them).
bool command_line(int* argc, wchar*** argv) {
  static std::u16string* texts = nullptr;
  static wchar** pointers = nullptr;
  if (kept_argv == nullptr) return false;
  if (pointers == nullptr) {
    texts = new std::u16string[static_cast<size_t>(kept_argc)];
    pointers = new wchar*[static_cast<size_t>(kept_argc) + 1];
    for (int i = 0; i < kept_argc; ++i) {
      texts[i] = path_from_system(kept_argv[i]);
      pointers[i] = texts[i].data();
    }
    pointers[kept_argc] = nullptr;
  }
  *argc = kept_argc;
  *argv = pointers;
  return true;
}

error_code current_directory(wchar* path, size_t capacity) {
  std::vector<char> buffer(PATH_MAX + 1);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return error_from_errno(errno);
    buffer.resize(buffer.size() * 2);
  }
  std::u16string wide = path_from_system(buffer.data());
  return wide_copy(path, capacity, wide.c_str()) ? ERROR_SUCCESS : ERROR_INSUFFICIENT_BUFFER;
}

error_code set_current_directory(const wchar* path) {
  std::string name = path_to_system(path);
  return chdir(name.c_str()) == 0 ? ERROR_SUCCESS : error_from_errno(errno, errno == ENOENT);
}

uint32_t process_id() { return static_cast<uint32_t>(getpid()); }

void system_time_from(const timespec& time, system_time* out) {
  tm utc;
  gmtime_r(&time.tv_sec, &utc);
  out->year = static_cast<uint16_t>(utc.tm_year + 1900);
  out->month = static_cast<uint16_t>(utc.tm_mon + 1);
  out->day_of_week = static_cast<uint16_t>(utc.tm_wday);
  out->day = static_cast<uint16_t>(utc.tm_mday);
  out->hour = static_cast<uint16_t>(utc.tm_hour);
  out->minute = static_cast<uint16_t>(utc.tm_min);
  out->second = static_cast<uint16_t>(utc.tm_sec);
  out->milliseconds = static_cast<uint16_t>(time.tv_nsec / 1000000);
}

void get_system_time(system_time* now) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  system_time_from(ts, now);
}

void sleep_milliseconds(uint32_t milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// The XDG data folder stands for the Windows roaming application-data folder.
int32_t app_data_folder(wchar* path) {
  constexpr int32_t failure = static_cast<int32_t>(0x80004005u);  // E_FAIL
  std::string folder;
  const char* xdg = getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    folder = xdg;
  } else {
    std::string home = home_folder();
    if (home.empty()) return failure;
    folder = home + "/.local/share";
  }
  if (!make_folders(folder)) return failure;
  std::u16string wide = path_from_system(folder.c_str());
  return wide_copy(path, MAX_PATH_UNITS, wide.c_str()) ? 0 : failure;
}

}  // namespace platform::posix

void platform::keep_process_arguments(int argc, char** argv) {
  posix::kept_argc = argc;
  posix::kept_argv = argv;
  posix::kept_stderr = fcntl(2, F_DUPFD_CLOEXEC, 3);
  // A standard stream closed at start is opened on /dev/null: otherwise the
  // first file opened later (the run log) takes its number, and what is
  // written to that stream, or the redirect of standard error, lands there.
  // Lowest first, so that each open takes the number that is missing.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int null = open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) close(null);
  }
}
