#include "bootscript/boot_script.h"

#include <cstdio>
#include <cstring>

#include "platform/resources.h"

namespace {

// Finds the resource; on failure says so on standard output with the
// system's code, as both operations report.
bool find_script(const void** data, uint32_t* size) {
  platform::error_code error =
      platform::find_resource({0, u"SCRIPT"}, {1, nullptr}, data, size);
  if (error == platform::ERROR_SUCCESS) return true;
  std::printf("FindResource failed %u\n", error);
  std::fflush(stdout);
  return false;
}

}  // namespace

bool boot_script_size(uint32_t* size) {
  const void* data;
  uint32_t found;
  if (!find_script(&data, &found)) return false;
  *size = found;
  return true;
}

bool load_boot_script(void* destination) {
  const void* data;
  uint32_t size;
  if (!find_script(&data, &size)) return false;
  // The resource stays mapped for the process's life: nothing to release.
  std::memcpy(destination, data, size);
  return true;
}
