#include "runlog/run_header.h"

#include <cstdio>

#include "platform/system_info.h"
#include "platform/wide.h"
#include "runlog/log_writer.h"

namespace {

// One "META:stub:" line with a number, formatted as the system's own
// bounded wide formatting would: cut at 255 characters.
void log_fact(const char* format, long long value) {
  char text[256];
  std::snprintf(text, sizeof text, format, value);
  char16_t wide[256];
  platform::wide_from_ascii(wide, 256, text);  // fits: the text is cut to 255
  log_wide_line(true, wide, u"META:stub:");
}

}  // namespace

int native_bitness() {
  platform::system_info info = {};
  if (platform::native_system_info_fn native = platform::find_native_system_info()) {
    native(&info);
  } else {
    log_message("Kernel32 doesn't have GetNativeSystemInfo, using GetSystemInfo instead");
    platform::get_system_info(&info);
  }
  switch (info.processor_architecture) {
    case platform::ARCH_AMD64:
    case platform::ARCH_IA64:
    case platform::ARCH_ALPHA64:
    case platform::ARCH_ARM64:
      return 64;
    case platform::ARCH_UNKNOWN:
      // A machine that the system could not name is at least as wide as the
      // launcher that runs on it: never a guess of 32.
      return static_cast<int>(sizeof(void*) * 8);
    default:
      return 32;
  }
}

void write_run_header(const char16_t* file_version, const char16_t* product) {
  log_raw("META:stub:");
  log_raw("version = ");
  log_wide_line(false, file_version, u"");
  log_raw("META:stub:");
  log_raw("product = ");
  log_wide_line(false, product, u"");

  platform::os_version version = {};
  if (platform::get_os_version(&version)) {
    log_fact("major_version = %lld", version.major);
    log_fact("minor_version = %lld", version.minor);
    log_fact("product_type = %lld", version.product_type);
    log_fact("suite_mask = %lld", version.suite_mask);
  } else {
    log_message("Failed to get OSVERIONINFO");
  }
  log_fact("bitness = %lld", native_bitness());
}
