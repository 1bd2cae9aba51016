// Facts about the operating system for the run header.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

struct os_version {
  uint32_t major, minor;
  uint8_t product_type;
  uint16_t suite_mask;
};

// False when the version cannot be read.
bool get_os_version(os_version* version);

// The processor architectures as the Windows system information numbers them.
inline constexpr uint16_t ARCH_X86 = 0, ARCH_ARM = 5, ARCH_IA64 = 6, ARCH_ALPHA64 = 7,
                          ARCH_AMD64 = 9, ARCH_ARM64 = 12, ARCH_UNKNOWN = 0xFFFF;

struct system_info {
  uint16_t processor_architecture;  // one of the ARCH_ values
};

// The native-architecture query, looked up at run time: null where the
// system does not have it. It reports the machine the system runs on.
using native_system_info_fn = void (*)(system_info* info);
native_system_info_fn find_native_system_info();

// The architecture that the launcher itself was built for.
void get_system_info(system_info* info);

// The machine's hardware name as the system gives it ("x86_64", "aarch64"),
// NUL-terminated in `name` of `capacity` bytes; false when it cannot be read
// or does not fit. The native query reads it.
bool machine_name(char* name, size_t capacity);

// What the run header tells of the machine besides: each text empty and
// each number 0 when the system does not tell it.
struct machine_context {
  char distribution[256];  // the distribution's own name for itself
  char libc[64];           // the C library and its version
  char processor[256];     // the processor's model
  char locale[256];        // the locale that the environment names
  uint32_t processors;     // online
  uint64_t memory_mib;     // physical
};

void get_machine_context(machine_context* context);

}  // namespace platform
