// Facts about the operating system for the run header.
#pragma once
#include <cstdint>

namespace platform {

struct os_version {
  uint32_t major, minor;
  uint8_t product_type;
  uint16_t suite_mask;
};

// False when the version cannot be read.
bool get_os_version(os_version* version);

struct system_info {
  uint16_t processor_architecture;  // 9 x86-64, 6 IA-64, 12 ARM64, 0 x86, ...
};

// The native-architecture query, looked up at run time: null where the
// system does not have it. It reports the machine the system runs on.
using native_system_info_fn = void (*)(system_info* info);
native_system_info_fn find_native_system_info();

// The architecture that the launcher itself was built for.
void get_system_info(system_info* info);

}  // namespace platform
