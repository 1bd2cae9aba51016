#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>

#include "platform/posix/system.h"

namespace platform::posix {
namespace {

constexpr uint16_t arch_x86 = 0, arch_arm = 5, arch_ia64 = 6, arch_amd64 = 9, arch_arm64 = 12,
                   arch_unknown = 0xFFFF;

uint16_t architecture_of(const char* machine) {
  if (std::strcmp(machine, "x86_64") == 0) return arch_amd64;
  if (std::strcmp(machine, "aarch64") == 0 || std::strcmp(machine, "arm64") == 0) return arch_arm64;
  if (std::strcmp(machine, "ia64") == 0) return arch_ia64;
  if (machine[0] == 'i' && std::strcmp(machine + 2, "86") == 0) return arch_x86;
  if (std::strncmp(machine, "arm", 3) == 0) return arch_arm;
  return arch_unknown;
}

void native_system_info(system_info* info) {
  utsname names;
  info->processor_architecture = uname(&names) == 0 ? architecture_of(names.machine) : arch_unknown;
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

void get_system_info(system_info* info) {
#if defined(__x86_64__)
  info->processor_architecture = arch_amd64;
#elif defined(__aarch64__)
  info->processor_architecture = arch_arm64;
#elif defined(__i386__)
  info->processor_architecture = arch_x86;
#elif defined(__arm__)
  info->processor_architecture = arch_arm;
#else
  info->processor_architecture = arch_unknown;
#endif
}

}  // namespace platform::posix
