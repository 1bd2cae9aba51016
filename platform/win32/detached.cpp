// Detached processes (CreateProcessW) and sealed blocks (a section of the
// paging file). The started process has no console, a process group of its
// own, its standard streams on the null device, the system drive's root as
// its folder and no handle of this process but those it is given, which
// it finds as the C runtime's descriptors of their numbers (the runtime's
// own hand-over in the start-up information's reserved block). Nothing
// waits for it: it outlives this process, and wine's server with it.
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/system.h"

namespace platform::win32 {
namespace {

// A block starts with this mark and its size; a handle to it maps for
// reading only, so nobody can change it once made.
constexpr char block_mark[8] = {'s', 'e', 'a', 'l', 'e', 'd', 0, 0};
constexpr size_t block_header = sizeof block_mark + sizeof(uint32_t);

// The argument as CommandLineToArgvW splits it back: quoted when it holds
// blanks or quotes, with the backslashes before a quote doubled.
void append_argument(std::wstring* line, const std::wstring& argument) {
  if (!line->empty()) *line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    *line += argument;
    return;
  }
  *line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line->append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    *line += c;
  }
  line->append(backslashes * 2, L'\\');
  *line += L'"';
}

std::wstring from_system(const char* text) {
  std::u16string wide_text = path_from_system(text);
  return std::wstring(wide_text.begin(), wide_text.end());
}

// The C runtime's hand-over of descriptors: their count, a flag byte each,
// then a handle each, unaligned.
std::vector<unsigned char> runtime_descriptors(const detached_start& start, HANDLE null) {
  int count = 3;
  for (size_t i = 0; i < start.handle_count; ++i)
    count = start.handles[i].number + 1 > count ? start.handles[i].number + 1 : count;
  std::vector<HANDLE> handles(static_cast<size_t>(count), INVALID_HANDLE_VALUE);
  std::vector<unsigned char> flags(static_cast<size_t>(count), 0);
  constexpr unsigned char open = 0x01, device = 0x40;
  for (int fd = 0; fd < 3; ++fd) {
    handles[fd] = null;
    flags[fd] = open | device;
  }
  for (size_t i = 0; i < start.handle_count; ++i) {
    handles[start.handles[i].number] = handle_of(start.handles[i].handle);
    flags[start.handles[i].number] = open;
  }
  std::vector<unsigned char> block(sizeof(int) + flags.size() + handles.size() * sizeof(HANDLE));
  std::memcpy(block.data(), &count, sizeof count);
  std::memcpy(block.data() + sizeof count, flags.data(), flags.size());
  std::memcpy(block.data() + sizeof count + flags.size(), handles.data(),
              handles.size() * sizeof(HANDLE));
  return block;
}

}  // namespace

error_code start_detached(const detached_start& start) {
  if (start.handle_count > MAX_INHERITED_HANDLES) return ERROR_INVALID_PARAMETER;
  for (size_t i = 0; i < start.handle_count; ++i) {
    if (start.handles[i].number < 3) return ERROR_INVALID_PARAMETER;
  }
  std::wstring path = from_system(start.path), line;
  for (char* const* argument = start.argv; *argument != nullptr; ++argument)
    append_argument(&line, from_system(*argument));
  std::wstring environment;
  for (char* const* variable = start.envp; *variable != nullptr; ++variable)
    environment += from_system(*variable) + L'\0';
  environment += L'\0';

  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0,
                            nullptr);
  if (null == INVALID_HANDLE_VALUE) return last_error();
  std::vector<HANDLE> given = {null};
  for (size_t i = 0; i < start.handle_count; ++i) {
    given.push_back(handle_of(start.handles[i].handle));
    SetHandleInformation(given.back(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  std::vector<unsigned char> descriptors = runtime_descriptors(start, null);

  // Only the handles named are inherited, whatever else is inheritable.
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<unsigned char> list_bytes(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_bytes.data());
  error_code error = ERROR_SUCCESS;
  if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size) ||
      !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, given.data(),
                                 given.size() * sizeof(HANDLE), nullptr, nullptr)) {
    error = last_error();
  } else {
    STARTUPINFOEXW info = {};
    info.StartupInfo.cb = sizeof info;
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = info.StartupInfo.hStdOutput = info.StartupInfo.hStdError = null;
    info.StartupInfo.cbReserved2 = static_cast<WORD>(descriptors.size());
    info.StartupInfo.lpReserved2 = descriptors.data();
    info.lpAttributeList = list;
    wchar_t root[MAX_PATH];
    UINT n = GetWindowsDirectoryW(root, MAX_PATH);
    if (n >= 3) root[3] = 0;
    PROCESS_INFORMATION started;
    if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT |
                            EXTENDED_STARTUPINFO_PRESENT,
                        environment.data(), n >= 3 ? root : nullptr, &info.StartupInfo,
                        &started)) {
      error = last_error();
    } else {
      CloseHandle(started.hThread);
      CloseHandle(started.hProcess);
    }
    DeleteProcThreadAttributeList(list);
  }
  for (size_t i = 1; i < given.size(); ++i) SetHandleInformation(given[i], HANDLE_FLAG_INHERIT, 0);
  CloseHandle(null);
  return error;
}

error_code make_sealed_block(const void* data, uint32_t size, file_handle* out) {
  *out = INVALID_FILE;
  const uint64_t total = block_header + uint64_t{size};
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                      static_cast<DWORD>(total >> 32), static_cast<DWORD>(total),
                                      nullptr);
  if (section == nullptr) return last_error();
  auto* view = static_cast<char*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0));
  if (view == nullptr) {
    error_code error = last_error();
    CloseHandle(section);
    return error;
  }
  std::memcpy(view, block_mark, sizeof block_mark);
  std::memcpy(view + sizeof block_mark, &size, sizeof size);
  std::memcpy(view + block_header, data, size);
  UnmapViewOfFile(view);
  // The writable handle goes; what is left maps for reading only.
  HANDLE sealed = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), section, GetCurrentProcess(), &sealed, FILE_MAP_READ,
                       FALSE, DUPLICATE_CLOSE_SOURCE)) {
    error_code error = last_error();
    CloseHandle(section);
    return error;
  }
  *out = file_of(sealed);
  return ERROR_SUCCESS;
}

error_code read_sealed_block(file_handle handle, void* data, uint32_t capacity, uint32_t* size) {
  HANDLE section = handle_of(handle);
  // A handle that could change the block is not one that make_sealed_block left.
  if (void* writable = MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0)) {
    UnmapViewOfFile(writable);
    return ERROR_INVALID_DATA;
  }
  const auto* view = static_cast<const char*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0));
  if (view == nullptr) return ERROR_INVALID_DATA;
  MEMORY_BASIC_INFORMATION region;
  uint32_t length = 0;
  error_code error = ERROR_SUCCESS;
  if (VirtualQuery(view, &region, sizeof region) == 0 || region.RegionSize < block_header ||
      std::memcmp(view, block_mark, sizeof block_mark) != 0) {
    error = ERROR_INVALID_DATA;
  } else {
    std::memcpy(&length, view + sizeof block_mark, sizeof length);
    if (length > region.RegionSize - block_header) {
      error = ERROR_INVALID_DATA;
    } else if (length > capacity) {
      error = ERROR_INSUFFICIENT_BUFFER;
    } else {
      std::memcpy(data, view + block_header, length);
      *size = length;
    }
  }
  UnmapViewOfFile(view);
  return error;
}

void add_detached_ops(ops_table* table) {
  table->start_detached = start_detached;
  table->make_sealed_block = make_sealed_block;
  table->read_sealed_block = read_sealed_block;
}

}  // namespace platform::win32
