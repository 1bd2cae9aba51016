#include "runlog/run_header.h"

#include <cstdio>
#include <cstring>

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

// The most of a value that a context line carries.
constexpr size_t context_value_bytes = 200;

// One "META:stub:KEY = VALUE" line of the machine's context, left out when
// the value is unknown: its control bytes shown as '?', cut within the
// bound where a UTF-8 sequence begins.
void log_context(const char* key, const char* value) {
  if (value[0] == 0) return;
  char line[64 + context_value_bytes];
  int used = std::snprintf(line, sizeof line, "META:stub:%s = ", key);
  if (used < 0 || static_cast<size_t>(used) >= sizeof line - context_value_bytes) return;
  size_t length = std::strlen(value);
  if (length > context_value_bytes) {
    length = context_value_bytes;
    while (length > 0 && (static_cast<unsigned char>(value[length]) & 0xC0) == 0x80) --length;
  }
  for (size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(value[i]);
    line[used++] = byte < 0x20 || byte == 0x7F ? '?' : static_cast<char>(byte);
  }
  line[used] = 0;
  log_line(false, line, "");
}

void write_machine_context() {
  platform::machine_context context;
  platform::get_machine_context(&context);
  char number[24];
  log_context("distribution", context.distribution);
  log_context("libc", context.libc);
  log_context("processor", context.processor);
  std::snprintf(number, sizeof number, "%u", context.processors);
  log_context("processors", context.processors > 0 ? number : "");
  std::snprintf(number, sizeof number, "%llu",
                static_cast<unsigned long long>(context.memory_mib));
  log_context("memory_mib", context.memory_mib > 0 ? number : "");
  log_context("locale", context.locale);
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

void write_run_header(const char16_t* file_version, const char16_t* product, bool context) {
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
  if (context) write_machine_context();
}
