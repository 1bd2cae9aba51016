// The header's system facts: GetVersionExW, and GetNativeSystemInfo looked
// up at run time (systems before XP lack it), else GetSystemInfo.
#include "platform/win32/system.h"

namespace platform::win32 {
namespace {

using native_info_call = void(WINAPI*)(LPSYSTEM_INFO);

native_info_call native_call() {
  static const native_info_call call = [] {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC found = kernel != nullptr ? GetProcAddress(kernel, "GetNativeSystemInfo") : nullptr;
    return reinterpret_cast<native_info_call>(reinterpret_cast<void*>(found));
  }();
  return call;
}

void native_system_info(system_info* info) {
  SYSTEM_INFO native;
  native_call()(&native);
  info->processor_architecture = native.wProcessorArchitecture;
}

}  // namespace

bool get_os_version(os_version* version) {
  OSVERSIONINFOEXW info = {};
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info))) return false;
  version->major = info.dwMajorVersion;
  version->minor = info.dwMinorVersion;
  version->product_type = info.wProductType;
  version->suite_mask = info.wSuiteMask;
  return true;
}

native_system_info_fn find_native_system_info() {
  return native_call() != nullptr ? native_system_info : nullptr;
}

void get_system_info(system_info* info) {
  SYSTEM_INFO own;
  GetSystemInfo(&own);
  info->processor_architecture = own.wProcessorArchitecture;
}

// The name that the system gives the machine's processor architecture.
bool machine_name(char* name, size_t capacity) {
  DWORD n = GetEnvironmentVariableA("PROCESSOR_ARCHITEW6432", name, static_cast<DWORD>(capacity));
  if (n == 0) n = GetEnvironmentVariableA("PROCESSOR_ARCHITECTURE", name,
                                          static_cast<DWORD>(capacity));
  return n > 0 && n < capacity;
}

void add_system_info_ops(ops_table* table) {
  table->get_os_version = get_os_version;
  table->find_native_system_info = find_native_system_info;
  table->get_system_info = get_system_info;
  table->machine_name = machine_name;
}

}  // namespace platform::win32
