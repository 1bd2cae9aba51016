#include "platform/posix/image_resources.h"

#include <elf.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/posix/resource_bytes.h"

namespace platform::posix {
namespace {

// True when [offset, offset + size) lies inside a buffer of `total` bytes.
bool inside(uint64_t offset, uint64_t size, uint64_t total) {
  return offset <= total && size <= total - offset;
}

template <typename Header>
bool read_struct(bytes file, uint64_t offset, Header* out) {
  if (!inside(offset, sizeof(Header), file.size())) return false;
  std::memcpy(out, file.data() + offset, sizeof(Header));
  return true;
}

template <typename Ehdr, typename Shdr>
error_code find_section(bytes file, std::string_view name, file_range* out) {
  Ehdr eh;
  if (!read_struct(file, 0, &eh)) return ERROR_INVALID_DATA;
  if (eh.e_shoff == 0) return ERROR_RESOURCE_DATA_NOT_FOUND;  // no section table at all
  if (eh.e_shentsize < sizeof(Shdr)) return ERROR_INVALID_DATA;

  // With many sections the real count and name-table index are kept in
  // the first section header.
  uint64_t count = eh.e_shnum;
  uint64_t names_index = eh.e_shstrndx;
  if (count == 0 || names_index == SHN_XINDEX) {
    Shdr first;
    if (!read_struct(file, eh.e_shoff, &first)) return ERROR_INVALID_DATA;
    if (count == 0) count = first.sh_size;
    if (names_index == SHN_XINDEX) names_index = first.sh_link;
  }
  if (eh.e_shoff > file.size() || count > (file.size() - eh.e_shoff) / eh.e_shentsize) {
    return ERROR_INVALID_DATA;
  }
  if (count == 0 || names_index == SHN_UNDEF) return ERROR_RESOURCE_DATA_NOT_FOUND;
  if (names_index >= count) return ERROR_INVALID_DATA;

  auto header = [&](uint64_t index) {
    Shdr sh;
    std::memcpy(&sh, file.data() + eh.e_shoff + index * eh.e_shentsize, sizeof(Shdr));
    return sh;
  };
  Shdr names = header(names_index);
  if (names.sh_type == SHT_NOBITS || !inside(names.sh_offset, names.sh_size, file.size())) {
    return ERROR_INVALID_DATA;
  }
  const char* table = reinterpret_cast<const char*>(file.data() + names.sh_offset);

  for (uint64_t i = 0; i < count; ++i) {
    Shdr sh = header(i);
    if (sh.sh_name >= names.sh_size) return ERROR_INVALID_DATA;
    const char* start = table + sh.sh_name;
    const void* end = std::memchr(start, 0, names.sh_size - sh.sh_name);
    if (end == nullptr) return ERROR_INVALID_DATA;
    if (std::string_view(start, static_cast<const char*>(end) - start) != name) continue;
    if (sh.sh_type == SHT_NOBITS || !inside(sh.sh_offset, sh.sh_size, file.size())) {
      return ERROR_INVALID_DATA;
    }
    *out = {sh.sh_offset, sh.sh_size};
    return ERROR_SUCCESS;
  }
  return ERROR_RESOURCE_DATA_NOT_FOUND;
}

// Reads a type or name at `*pos`, inside a header that ends at `end`:
// 0xFFFF and an ordinal, or a NUL-terminated UTF-16 string.
bool read_name(const uint8_t* base, size_t* pos, size_t end, res_name* out) {
  size_t at = *pos;
  if (end - at < 2) return false;
  if (le16(base + at) == 0xFFFF) {
    if (end - at < 4) return false;
    *out = {le16(base + at + 2), nullptr, 0};
    *pos = at + 4;
    return true;
  }
  for (size_t p = at; end - p >= 2; p += 2) {
    if (le16(base + p) == 0) {
      *out = {0, base + at, (p - at) / 2};
      *pos = p + 2;
      return true;
    }
  }
  return false;
}

// Each entry: DataSize, HeaderSize, type, name, padding to 4, DataVersion,
// MemoryFlags, LanguageId, Version, Characteristics, then the data padded
// to 4. HeaderSize counts from the entry's start to its data.
constexpr size_t kEntryPrefix = 8;
constexpr size_t kEntryTrailer = 16;
constexpr size_t kLanguageInTrailer = 6;

// Reads the entry at `*offset` and moves `*offset` past it.
bool read_entry(bytes res, size_t* offset, res_entry* e) {
  const uint8_t* base = res.data();
  size_t at = *offset;
  if (res.size() - at < kEntryPrefix) return false;
  uint32_t data_size = le32(base + at);
  uint32_t header_size = le32(base + at + 4);
  if (header_size < kEntryPrefix || header_size > res.size() - at) return false;
  size_t header_end = at + header_size;
  size_t pos = at + kEntryPrefix;
  if (!read_name(base, &pos, header_end, &e->type)) return false;
  if (!read_name(base, &pos, header_end, &e->name)) return false;
  pos = align4(pos);
  if (pos > header_end || header_end - pos < kEntryTrailer) return false;
  e->language = le16(base + pos + kLanguageInTrailer);
  if (data_size > res.size() - header_end) return false;
  e->data = res.subspan(header_end, data_size);
  // The padding after the last entry's data may be missing.
  *offset = std::min(align4(header_end + data_size), res.size());
  return true;
}

// Calls visit(entry) for each entry until it returns false. False when the
// stream is damaged before that.
template <typename Visit>
bool walk(bytes res, Visit visit) {
  size_t offset = 0;
  bool first = true;
  while (offset < res.size()) {
    res_entry e;
    if (!read_entry(res, &offset, &e)) return false;
    bool opening = first && e.type.text == nullptr && e.type.ordinal == 0 && e.data.empty();
    first = false;
    if (!opening && !visit(e)) return true;
  }
  return true;
}

}  // namespace

error_code find_elf_section(bytes file, std::string_view name, file_range* out) {
  if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
    return ERROR_INVALID_DATA;
  }
  constexpr uint8_t host_order =
      std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
  if (file[EI_DATA] != host_order) return ERROR_INVALID_DATA;
  switch (file[EI_CLASS]) {
    case ELFCLASS64: return find_section<Elf64_Ehdr, Elf64_Shdr>(file, name, out);
    case ELFCLASS32: return find_section<Elf32_Ehdr, Elf32_Shdr>(file, name, out);
    default: return ERROR_INVALID_DATA;
  }
}

bool res_name_matches(const res_name& stored, resource_id id) {
  if (id.name == nullptr) return stored.text == nullptr && stored.ordinal == id.ordinal;
  if (stored.text == nullptr) return false;
  for (size_t i = 0; i < stored.length; ++i) {
    // A shorter id ends with its terminator, which no stored unit matches
    // (the stored string's own terminator is not part of it).
    if (fold(id.name[i]) != fold(le16(stored.text + 2 * i))) return false;
  }
  return id.name[stored.length] == 0;
}

error_code list_res_entries(bytes res, std::vector<res_entry>* out) {
  bool whole = walk(res, [&](const res_entry& e) {
    out->push_back(e);
    return true;
  });
  return whole ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

error_code find_res_entry(bytes res, resource_id type, resource_id name, bytes* data) {
  bool type_seen = false;
  bool found = false;
  bytes chosen;
  bool whole = walk(res, [&](const res_entry& e) {
    if (!res_name_matches(e.type, type)) return true;
    type_seen = true;
    if (!res_name_matches(e.name, name)) return true;
    if (!found || e.language == 0) chosen = e.data;
    found = true;
    return e.language != 0;  // a neutral entry ends the search
  });
  if (!whole) return ERROR_INVALID_DATA;
  if (!found) return type_seen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND;
  *data = chosen;
  return ERROR_SUCCESS;
}

error_code find_version_block(bytes res, bytes* block) {
  constexpr uint16_t kVersionType = 16;
  bytes found;
  error_code error = find_res_entry(res, {kVersionType, nullptr}, {1, nullptr}, &found);
  if (error != ERROR_SUCCESS) return error;
  if (found.size() < version_node_header) return ERROR_INVALID_DATA;
  uint16_t length = le16(found.data());
  if (length < version_node_header || length > found.size()) return ERROR_INVALID_DATA;
  *block = found;
  return ERROR_SUCCESS;
}

}  // namespace platform::posix
