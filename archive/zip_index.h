// The index of a zip archive, read from its central directory in one pass
// over memory that holds the whole archive (a mapped file), and the bytes of
// its entries. Every length and offset is checked against the archive
// before it is used: an archive that lies gives no index, or an entry whose
// bytes cannot be had, never a read outside the archive.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace archive {

struct zip_entry {
  std::string_view name;  // within the archive's memory, '/' between folders
  uint64_t header_offset = 0;
  uint32_t compressed_size = 0;
  uint32_t size = 0;
  uint16_t method = 0;
};

inline constexpr uint16_t ZIP_STORED = 0;
inline constexpr uint16_t ZIP_DEFLATED = 8;

class zip_index {
 public:
  // Reads the archive's central directory; false when it is none that this
  // reader takes (no end record, several disks, ZIP64, a directory outside
  // the archive or one whose records do not follow each other). The index
  // keeps views into `archive`, which must outlive it.
  bool read(std::span<const uint8_t> archive);

  // The entry named `name`; of entries of one name, the last in the
  // directory, as zipimport and zipfile take it.
  const zip_entry* find(std::string_view name) const;
  // Whether `folder` (without its trailing '/') holds any entry, an
  // explicit folder entry or an entry's path through it.
  bool has_folder(std::string_view folder) const;
  // The entries in the order of their names.
  const std::vector<zip_entry>& entries() const { return entries_; }

  // The entry's bytes as stored (after its local header), or an empty span
  // and false when its local header or its extent does not hold.
  bool stored_bytes(const zip_entry& entry, std::span<const uint8_t>* out) const;

 private:
  std::span<const uint8_t> archive_;
  std::vector<zip_entry> entries_;
  std::vector<std::string_view> folders_;
};

// The entry's contents: its stored bytes where they lie, or inflated into
// `buffer`, of exactly its size. False for another method, or bytes that
// do not inflate to that size.
bool read_entry(const zip_index& index, const zip_entry& entry, std::string* buffer,
                std::span<const uint8_t>* out);

}  // namespace archive
