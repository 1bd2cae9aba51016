#include "archive/zip_index.h"

#include <zlib.h>

#include <algorithm>
#include <new>

namespace archive {
namespace {

constexpr uint32_t end_signature = 0x06054b50;
constexpr uint32_t central_signature = 0x02014b50;
constexpr uint32_t local_signature = 0x04034b50;
constexpr size_t end_record_size = 22;
constexpr size_t central_record_size = 46;
constexpr size_t local_record_size = 30;
constexpr size_t max_comment = 0xFFFF;
constexpr uint16_t encrypted_flag = 1;
constexpr uint32_t max_deflate_ratio = 1032;

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The end record's offset: the last signature whose comment ends exactly
// at the archive's end, as zipfile finds it.
bool find_end_record(std::span<const uint8_t> archive, size_t* at) {
  if (archive.size() < end_record_size) return false;
  size_t last = archive.size() - end_record_size;
  size_t first = last > max_comment ? last - max_comment : 0;
  for (size_t i = last + 1; i-- > first;) {
    const uint8_t* p = archive.data() + i;
    if (u32(p) == end_signature && i + end_record_size + u16(p + 20) == archive.size()) {
      *at = i;
      return true;
    }
  }
  return false;
}

}  // namespace

bool zip_index::read(std::span<const uint8_t> archive) {
  archive_ = archive;
  entries_.clear();
  folders_.clear();
  size_t end;
  if (!find_end_record(archive, &end)) return false;
  const uint8_t* record = archive.data() + end;
  uint16_t disk = u16(record + 4), directory_disk = u16(record + 6);
  uint16_t on_disk = u16(record + 8), count = u16(record + 10);
  uint32_t directory_size = u32(record + 12), directory_offset = u32(record + 16);
  // ZIP64 marks its counts and offsets with all ones; several disks, or a
  // directory that does not end where the end record starts, are refused.
  if (disk != 0 || directory_disk != 0 || on_disk != count || count == 0xFFFF ||
      directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF || directory_size > end)
    return false;
  // Data before the archive (a stub that it was appended to) moves every
  // offset by the same amount, which zipimport allows as well.
  size_t directory = end - directory_size;
  if (directory_offset > directory) return false;
  uint64_t shift = directory - directory_offset;
  entries_.reserve(count);
  size_t at = directory;
  for (uint32_t i = 0; i < count; ++i) {
    if (end - at < central_record_size) return false;
    const uint8_t* p = archive.data() + at;
    if (u32(p) != central_signature) return false;
    size_t name_size = u16(p + 28);
    size_t record_size = central_record_size + name_size + u16(p + 30) + u16(p + 32);
    if (end - at < record_size) return false;
    uint32_t header = u32(p + 42);
    if (header == 0xFFFFFFFF || u32(p + 20) == 0xFFFFFFFF || u32(p + 24) == 0xFFFFFFFF)
      return false;
    // An encrypted entry cannot be read: it is left out.
    if ((u16(p + 8) & encrypted_flag) == 0) {
      entries_.push_back(
          {.name = {reinterpret_cast<const char*>(p + central_record_size), name_size},
           .header_offset = header + shift,
           .compressed_size = u32(p + 20),
           .size = u32(p + 24),
           .method = u16(p + 10)});
    }
    at += record_size;
  }
  if (at != end) return false;
  // Sorted by name, the last of each name kept. launcher-pack writes its
  // entries sorted, and then nothing moves.
  auto by_name = [](const zip_entry& a, const zip_entry& b) { return a.name < b.name; };
  if (!std::is_sorted(entries_.begin(), entries_.end(), by_name))
    std::stable_sort(entries_.begin(), entries_.end(), by_name);
  auto kept = entries_.begin();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it + 1 != entries_.end() && (it + 1)->name == it->name) continue;
    *kept++ = *it;
  }
  entries_.erase(kept, entries_.end());
  // Each folder once from the entries that it holds, which lie together:
  // one that the entry before lies in too is already there.
  std::string_view previous;
  for (const zip_entry& entry : entries_) {
    for (size_t slash = entry.name.find('/'); slash != std::string_view::npos;
         slash = entry.name.find('/', slash + 1)) {
      if (!previous.starts_with(entry.name.substr(0, slash + 1)))
        folders_.push_back(entry.name.substr(0, slash));
    }
    previous = entry.name;
  }
  std::sort(folders_.begin(), folders_.end());
  folders_.erase(std::unique(folders_.begin(), folders_.end()), folders_.end());
  return true;
}

const zip_entry* zip_index::find(std::string_view name) const {
  auto it =
      std::lower_bound(entries_.begin(), entries_.end(), name,
                       [](const zip_entry& entry, std::string_view n) { return entry.name < n; });
  return it != entries_.end() && it->name == name ? &*it : nullptr;
}

bool zip_index::has_folder(std::string_view folder) const {
  return std::binary_search(folders_.begin(), folders_.end(), folder);
}

bool zip_index::stored_bytes(const zip_entry& entry, std::span<const uint8_t>* out) const {
  *out = {};
  size_t size = archive_.size();
  if (entry.header_offset > size || size - entry.header_offset < local_record_size) return false;
  const uint8_t* header = archive_.data() + entry.header_offset;
  if (u32(header) != local_signature) return false;
  uint64_t start = entry.header_offset + local_record_size + u16(header + 26) + u16(header + 28);
  if (start > size || size - start < entry.compressed_size) return false;
  *out = archive_.subspan(start, entry.compressed_size);
  return true;
}

bool read_entry(const zip_index& index, const zip_entry& entry, std::string* buffer,
                std::span<const uint8_t>* out) {
  *out = {};
  std::span<const uint8_t> stored;
  if (!index.stored_bytes(entry, &stored)) return false;
  if (entry.method == ZIP_STORED) {
    if (stored.size() != entry.size) return false;
    *out = stored;
    return true;
  }
  // Deflate makes at most about 1,032 bytes of each byte: an entry that
  // claims more is refused before its room is taken.
  if (entry.method != ZIP_DEFLATED || entry.size / max_deflate_ratio > stored.size()) return false;
  try {
    buffer->resize(entry.size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  z_stream stream{};
  // Raw deflate: a zip entry has no zlib header.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
  stream.next_in = const_cast<Bytef*>(stored.data());
  stream.avail_in = static_cast<uInt>(stored.size());
  stream.next_out = reinterpret_cast<Bytef*>(buffer->data());
  stream.avail_out = static_cast<uInt>(buffer->size());
  int result = inflate(&stream, Z_FINISH);
  bool whole = result == Z_STREAM_END && stream.total_out == entry.size;
  inflateEnd(&stream);
  if (whole) *out = {reinterpret_cast<const uint8_t*>(buffer->data()), buffer->size()};
  return whole;
}

}  // namespace archive
