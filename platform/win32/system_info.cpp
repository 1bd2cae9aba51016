// The header's system facts: GetVersionExW, and GetNativeSystemInfo looked
// up at run time (systems before XP lack it), else GetSystemInfo. The
// machine's context: the system's version and service pack in the place of
// a distribution, the processor's name as the system's registry gives it,
// the processors and memory, the user's locale. The C library is left out:
// the system has no one library that every program shares.
#include "platform/win32/system.h"

#include <cstdio>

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

// `text` as UTF-8 into `out`; empty when it does not fit (no name that the
// system gives here comes near).
void utf8_of(const wchar_t* text, char* out, size_t capacity) {
  if (WideCharToMultiByte(CP_UTF8, 0, text, -1, out, static_cast<int>(capacity), nullptr,
                          nullptr) == 0)
    out[0] = 0;
}

void processor_name(char* out, size_t capacity) {
  wchar_t name[256];
  DWORD size = sizeof name;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                   L"ProcessorNameString", RRF_RT_REG_SZ, nullptr, name, &size) == ERROR_SUCCESS)
    utf8_of(name, out, capacity);
}

}  // namespace

void get_machine_context(machine_context* context) {
  *context = {};
  OSVERSIONINFOEXW version = {};
  version.dwOSVersionInfoSize = sizeof version;
  if (GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version))) {
    char service_pack[128];
    utf8_of(version.szCSDVersion, service_pack, sizeof service_pack);
    std::snprintf(context->distribution, sizeof context->distribution, "Windows %lu.%lu.%lu%s%s",
                  version.dwMajorVersion, version.dwMinorVersion, version.dwBuildNumber,
                  service_pack[0] != 0 ? " " : "", service_pack);
  }
  processor_name(context->processor, sizeof context->processor);
  SYSTEM_INFO machine;
  if (native_call() != nullptr)
    native_call()(&machine);
  else
    GetSystemInfo(&machine);
  context->processors = machine.dwNumberOfProcessors;
  MEMORYSTATUSEX memory = {};
  memory.dwLength = sizeof memory;
  if (GlobalMemoryStatusEx(&memory)) context->memory_mib = memory.ullTotalPhys >> 20;
  wchar_t locale[LOCALE_NAME_MAX_LENGTH];
  if (GetUserDefaultLocaleName(locale, LOCALE_NAME_MAX_LENGTH) > 0)
    utf8_of(locale, context->locale, sizeof context->locale);
}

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
  table->get_machine_context = get_machine_context;
}

}  // namespace platform::win32
