/*
 * Gathers facts about the machine and the system from uname, sysconf, the environment and text
 * files under /etc, /usr/lib and /proc. The architecture comes by two roads: get_system_info is
 * settled by the preprocessor, while find_native_system_info hands out a function that maps the
 * machine string read at run time to an ARCH_ value. get_machine_context treats each fact as
 * optional and goes on without it, whereas get_os_version and machine_name report failure to the
 * caller.
 */
#include <gnu/libc-version.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/system.h"

namespace platform::posix {
namespace {

// The exact names go before the last test, which takes whatever begins with "arm": "arm64" would
// otherwise come out as ARCH_ARM, as "armv7l" does. The second character of the i?86 names is not
// looked at, so "i686" and "i386" both give ARCH_X86.
uint16_t architecture_of(const char* machine) {
  if (std::strcmp(machine, "x86_64") == 0) return ARCH_AMD64;
  if (std::strcmp(machine, "aarch64") == 0 || std::strcmp(machine, "arm64") == 0) return ARCH_ARM64;
  if (std::strcmp(machine, "ia64") == 0) return ARCH_IA64;
  if (machine[0] == 'i' && std::strcmp(machine + 2, "86") == 0) return ARCH_X86;
  if (std::strncmp(machine, "arm", 3) == 0) return ARCH_ARM;
  return ARCH_UNKNOWN;
}

// Through the seam, so that other machines can be put in place.
void native_system_info(system_info* info) {
  char machine[sizeof(utsname::machine)];
  info->processor_architecture =
      platform::machine_name(machine, sizeof machine) ? architecture_of(machine) : ARCH_UNKNOWN;
}

// The value of the first line of `path` that begins with `key` (and a
// separator: "=" or spaces, then ":" or "="), quotes taken off; false when
// no line has it.
bool file_value(const char* path, const char* key, char* out, size_t capacity) {
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) return false;
  char line[1024];
  bool found = false;
  const size_t key_length = std::strlen(key);
  while (!found && std::fgets(line, sizeof line, file) != nullptr) {
    // A longer key that merely begins with `key` passes this test and is dropped below, where a
    // separator must follow.
    if (std::strncmp(line, key, key_length) != 0) continue;
    const char* at = line + key_length;
    while (*at == ' ' || *at == '\t') ++at;
    if (*at != '=' && *at != ':') continue;
    ++at;
    while (*at == ' ' || *at == '\t' || *at == '"' || *at == '\'') ++at;
    size_t length = std::strcspn(at, "\r\n");
    while (length > 0 && (at[length - 1] == '"' || at[length - 1] == '\'')) --length;
    // A value too long for `out` is cut to capacity - 1 bytes to leave room for the terminator,
    // and still counts as found.
    length = length < capacity ? length : capacity - 1;
    std::memcpy(out, at, length);
    out[length] = 0;
    found = true;
  }
  std::fclose(file);
  return found;
}

}  // namespace

void get_machine_context(machine_context* context) {
  *context = {};
  // The second file is tried when the first cannot be opened or lacks the key; if both fail, the
  // name stays empty from the clearing above.
  if (!file_value("/etc/os-release", "PRETTY_NAME", context->distribution,
                  sizeof context->distribution))
    file_value("/usr/lib/os-release", "PRETTY_NAME", context->distribution,
               sizeof context->distribution);
  std::snprintf(context->libc, sizeof context->libc, "glibc %s", gnu_get_libc_version());
  file_value("/proc/cpuinfo", "model name", context->processor, sizeof context->processor);
  long processors = sysconf(_SC_NPROCESSORS_ONLN);
  context->processors = processors > 0 ? static_cast<uint32_t>(processors) : 0;
  long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  // Both factors are widened to 64 bits and multiplied before the shift: 4194304 pages of 4096
  // bytes give 16384 MiB.
  if (pages > 0 && page > 0)
    context->memory_mib = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) >> 20;
  // As the C library picks the locale of characters from the environment.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != 0) {
      std::snprintf(context->locale, sizeof context->locale, "%s", value);
      break;
    }
  }
}

bool get_os_version(os_version* version) {
  utsname names;
  if (uname(&names) != 0) return false;
  // The release reads "major.minor.patch-flavour".
  char* end;
  unsigned long major = std::strtoul(names.release, &end, 10);
  // "6.8.0-45-generic" gives 6 and 8. `version` is written only after both numbers are read, so a
  // failure leaves it as it was.
  if (end == names.release || *end != '.') return false;
  const char* minor_text = end + 1;
  unsigned long minor = std::strtoul(minor_text, &end, 10);
  if (end == minor_text) return false;
  version->major = static_cast<uint32_t>(major);
  version->minor = static_cast<uint32_t>(minor);
  version->product_type = 1;  // a workstation
  version->suite_mask = 0;
  return true;
}

native_system_info_fn find_native_system_info() { return native_system_info; }

bool machine_name(char* name, size_t capacity) {
  utsname names;
  if (uname(&names) != 0) return false;
  size_t length = std::strlen(names.machine);
  if (length >= capacity) return false;
  std::memcpy(name, names.machine, length + 1);
  return true;
}

void get_system_info(system_info* info) {
#if defined(__x86_64__)
  info->processor_architecture = ARCH_AMD64;
#elif defined(__aarch64__)
  info->processor_architecture = ARCH_ARM64;
#elif defined(__i386__)
  info->processor_architecture = ARCH_X86;
#elif defined(__arm__)
  info->processor_architecture = ARCH_ARM;
#else
  info->processor_architecture = ARCH_UNKNOWN;
#endif
}

}  // namespace platform::posix
