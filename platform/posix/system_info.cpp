#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>

#include "platform/posix/system.h"

namespace platform::posix {
namespace {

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

}  // namespace

bool get_os_version(os_version* version) {
  utsname names;
  if (uname(&names) != 0) return false;
  // The release reads "major.minor.patch-flavour".
  char* end;
  unsigned long major = std::strtoul(names.release, &end, 10);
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
