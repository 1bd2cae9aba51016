// Parsers over the bytes of an executable image: its ELF section table, the
// resource stream in its `.rsrc` section and the version block in that stream.
// They read nothing but the buffer they are given, check every offset, length
// and count they find in it against the buffer, and report damage as 13.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/error_codes.h"
#include "platform/resources.h"

namespace platform::posix {

using bytes = std::span<const uint8_t>;

// Where a section's contents lie within the file.
struct file_range {
  uint64_t offset;
  uint64_t size;
};

// Finds the section called `name` in an ELF file (32- or 64-bit, in the
// host's byte order). 1812 when the file has no such section, 13 when the
// file is not such an ELF file or is damaged.
error_code find_elf_section(bytes file, std::string_view name, file_range* out);

// A resource type or name as the stream stores it: an ordinal, or a string of
// `length` UTF-16LE units (not terminated, and not aligned in memory).
struct res_name {
  uint16_t ordinal;     // when `text` is null
  const uint8_t* text;
  size_t length;
};

// Ordinals match ordinals; strings match strings without regard to ASCII case.
bool res_name_matches(const res_name& stored, resource_id id);

struct res_entry {
  res_name type;
  res_name name;
  uint16_t language;
  bytes data;  // inside the stream
};

// Every entry of a Win32 resource stream (the output of a resource compiler)
// in stream order, without the empty entry that opens such a stream.
// 0, or 13 (and `out` partly filled) when the stream is damaged.
error_code list_res_entries(bytes res, std::vector<res_entry>* out);

// The data of type/name, language neutral (0) preferred, else the first
// language in the stream. 1813 when no entry has the type, 1814 when the type
// is there but not the name, 13 when the stream is damaged.
error_code find_res_entry(bytes res, resource_id type, resource_id name, bytes* data);

// The version block (type 16, id 1) of a resource stream, checked so that a
// query may trust its first length: that length covers at least a node
// header and no more than the resource. 13 when it does not.
error_code find_version_block(bytes res, bytes* block);

}  // namespace platform::posix
