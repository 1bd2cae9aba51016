// The index reader over archives built here byte by byte, so that each
// field can be made to lie: what it lists and reads of good archives, and
// the archives and entries that it refuses.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/zip_index.h"

using namespace std::string_literals;

namespace {

// `data` is the plain content; zip_of compresses it when `method` is ZIP_DEFLATED and otherwise
// writes it as it is. `flags` goes unchanged into both headers, where bit 0 marks an encrypted
// entry.
struct test_entry {
  std::string name;
  std::string data;
  uint16_t method = archive::ZIP_STORED;
  uint16_t flags = 0;
};

// Little-endian, as ZIP's fields are. Only the low 16 bits are kept, so a longer name or a larger
// count would be cut without notice.
void put16(std::string* out, uint32_t value) {
  out->push_back(static_cast<char>(value & 0xFF));
  out->push_back(static_cast<char>(value >> 8 & 0xFF));
}
// The low half goes first: 0x04034b50 becomes the bytes 50 4B 03 04, "PK\x03\x04", which is why
// the tests can search for signatures as text.
void put32(std::string* out, uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

std::string deflated(const std::string& data) {
  z_stream stream{};
  // Negative window bits give raw deflate without zlib's header and checksum, the form that a ZIP
  // entry holds.
  deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // Room for the worst case, so that the single deflate call with Z_FINISH can end the stream; the
  // string is cut to the real length afterwards.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// An archive as zipfile writes one: local records, then the directory and
// its end record, after `before` and with `comment`.
std::string zip_of(const std::vector<test_entry>& entries, const std::string& before = "",
                   const std::string& comment = "") {
  std::string out = before, directory;
  for (const test_entry& entry : entries) {
    std::string stored = entry.method == archive::ZIP_DEFLATED ? deflated(entry.data) : entry.data;
    // Offsets count from the archive's own start, not from the start of `before`, so a reader has
    // to find out how long the stub is and add it.
    uint32_t offset = static_cast<uint32_t>(out.size() - before.size());
    put32(&out, 0x04034b50);
    put16(&out, 20);
    put16(&out, entry.flags);
    put16(&out, entry.method);
    put32(&out, 0);  // time and date
    put32(&out, crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()),
                      static_cast<uInt>(entry.data.size())));
    put32(&out, static_cast<uint32_t>(stored.size()));
    put32(&out, static_cast<uint32_t>(entry.data.size()));
    put16(&out, static_cast<uint32_t>(entry.name.size()));
    // The directory entry gives its extra field a length of 0, so a reader that took the data's
    // place from the directory's lengths would start 4 bytes too early.
    put16(&out, 4);  // an extra field, longer than the directory's
    // The `s` suffix keeps the two NUL bytes, which a plain C string would lose.
    out += entry.name + "\xfe\xca\0\0"s + stored;
    put32(&directory, 0x02014b50);
    put16(&directory, 20);
    put16(&directory, 20);
    put16(&directory, entry.flags);
    put16(&directory, entry.method);
    put32(&directory, 0);
    // The directory's CRC stays 0 while the local record has the real one, so the reads that
    // succeed below need a reader that does not hold the data against this field.
    put32(&directory, 0);
    put32(&directory, static_cast<uint32_t>(stored.size()));
    put32(&directory, static_cast<uint32_t>(entry.data.size()));
    put16(&directory, static_cast<uint32_t>(entry.name.size()));
    put16(&directory, 0);
    put16(&directory, 0);
    put16(&directory, 0);
    put16(&directory, 0);
    put32(&directory, 0);
    put32(&directory, offset);
    directory += entry.name;
  }
  uint32_t directory_offset = static_cast<uint32_t>(out.size() - before.size());
  out += directory;
  put32(&out, 0x06054b50);
  put16(&out, 0);
  put16(&out, 0);
  put16(&out, static_cast<uint32_t>(entries.size()));
  put16(&out, static_cast<uint32_t>(entries.size()));
  put32(&out, static_cast<uint32_t>(directory.size()));
  put32(&out, directory_offset);
  put16(&out, static_cast<uint32_t>(comment.size()));
  return out + comment;
}

// A view, not a copy: the string must outlive the span and whatever is read through it.
std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Gives markers in place of an error, so that one EXPECT_EQ tells an entry that is not listed from
// one that is listed but cannot be read. The bytes are copied out because `out` may point into the
// local `buffer`.
std::string contents(const archive::zip_index& index, const std::string& name) {
  const archive::zip_entry* entry = index.find(name);
  if (entry == nullptr) return "<missing>";
  std::string buffer;
  std::span<const uint8_t> out;
  if (!archive::read_entry(index, *entry, &buffer, &out)) return "<unreadable>";
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

TEST(ZipIndex, ListsFindsAndReadsEntries) {
  std::string zip = zip_of({{"json/__init__.pyc", "package"},
                            {"json/decoder.pyc", "module"},
                            {"ns/deep/data.txt", std::string(5000, 'd'), archive::ZIP_DEFLATED},
                            {"json/decoder.pyc", "the later one"},
                            {"secret.pyc", "hidden", archive::ZIP_STORED, 1}},
                           "#!a stub before the archive\n", "a comment");
  archive::zip_index index;
  ASSERT_TRUE(index.read(bytes_of(zip)));
  std::vector<std::string> names;
  for (const archive::zip_entry& entry : index.entries()) names.emplace_back(entry.name);
  // Sorted, one of each name, the encrypted entry left out.
  EXPECT_EQ(names, (std::vector<std::string>{"json/__init__.pyc", "json/decoder.pyc",
                                             "ns/deep/data.txt"}));
  EXPECT_EQ(contents(index, "json/__init__.pyc"), "package");
  EXPECT_EQ(contents(index, "json/decoder.pyc"), "the later one");
  EXPECT_EQ(contents(index, "ns/deep/data.txt"), std::string(5000, 'd'));
  EXPECT_EQ(contents(index, "json"), "<missing>");
  // No entry is a folder itself; these follow from the entries' names alone. Below, "js" is only
  // the beginning of a folder's name, and a trailing slash is not accepted.
  for (const char* folder : {"json", "ns", "ns/deep"}) EXPECT_TRUE(index.has_folder(folder));
  for (const char* folder : {"js", "ns/deep/data.txt", "", "ns/"})
    EXPECT_FALSE(index.has_folder(folder));

  // A stored entry is read where it lies: nothing is copied.
  std::string buffer;
  std::span<const uint8_t> out;
  ASSERT_TRUE(archive::read_entry(index, *index.find("json/__init__.pyc"), &buffer, &out));
  // The span must lie within the bytes of `zip` itself, and the buffer must stay unused.
  EXPECT_GE(out.data(), bytes_of(zip).data());
  EXPECT_LE(out.data() + out.size(), bytes_of(zip).data() + zip.size());
  EXPECT_TRUE(buffer.empty());
}

// One field of the archive changed: at `at` from the end record's start
// (negative) or from the archive's start.
struct damage {
  const char* name;
  std::function<void(std::string*)> change;
};

// Searches from the back, since the end record comes last. Without a comment it is the archive's
// last 22 bytes, which the "no end record" case cuts off.
size_t end_record(const std::string& zip) { return zip.rfind("PK\x05\x06"); }

TEST(ZipIndex, RefusesArchivesThatLie) {
  const std::string good = zip_of({{"a.pyc", "a"}, {"b/c.pyc", "c"}});
  // In the end record, offset 4 is the disk number, 8 and 10 the two entry counts, 12 the
  // directory's size, 16 its offset and 20 the comment's length. In `good` the local records take
  // 40 + 42 = 82 bytes and the directory 51 + 53 = 104. So a name length of 255 overruns the
  // directory, a count of 1 leaves 53 bytes over, and an offset of 65535 lies past the real 82. An
  // offset below 82 would only look like a stub before the archive.
  const std::vector<damage> cases = {
      {"empty", [](std::string* z) { z->clear(); }},
      {"no end record", [](std::string* z) { z->resize(z->size() - 22); }},
      {"a comment longer than the archive", [](std::string* z) { (*z)[end_record(*z) + 20] = 1; }},
      {"several disks", [](std::string* z) { (*z)[end_record(*z) + 4] = 1; }},
      {"counts that differ", [](std::string* z) { (*z)[end_record(*z) + 8] = 1; }},
      {"ZIP64's count",
       [](std::string* z) { z->replace(end_record(*z) + 8, 4, "\xff\xff\xff\xff"s); }},
      {"more entries than the directory holds",
       [](std::string* z) { (*z)[end_record(*z) + 8] = (*z)[end_record(*z) + 10] = 3; }},
      {"fewer entries than the directory holds",
       [](std::string* z) { (*z)[end_record(*z) + 8] = (*z)[end_record(*z) + 10] = 1; }},
      {"a directory larger than the archive",
       [](std::string* z) { z->replace(end_record(*z) + 12, 4, "\xff\xff\xff\x7f"s); }},
      {"a directory offset past its start",
       [](std::string* z) { z->replace(end_record(*z) + 16, 4, "\xff\xff\x00\x00"s); }},
      {"a bad directory signature", [](std::string* z) { (*z)[z->find("PK\x01\x02") + 2] = 9; }},
      {"a name running past the directory",
       [](std::string* z) { z->replace(z->find("PK\x01\x02") + 28, 2, "\xff\x00"s); }},
      {"ZIP64's offset",
       [](std::string* z) { z->replace(z->find("PK\x01\x02") + 42, 4, "\xff\xff\xff\xff"s); }},
  };
  for (const damage& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages a fresh copy, so no change carries over into the next.
    std::string zip = good;
    c.change(&zip);
    archive::zip_index index;
    EXPECT_FALSE(index.read(bytes_of(zip)));
  }
}

TEST(ZipIndex, EntriesThatCannotBeRead) {
  // In a directory entry, offset 10 is the method, 20 the stored size, 24 the full size and 42 the
  // local record's offset; the local record has its name's length at 26. In the last case
  // "abcdefgh" is taken for deflate: 'a' (0x61) opens a stored block, whose length 0x6362 and
  // check 0x6564 are not complements, so inflating fails.
  const std::vector<damage> cases = {
      {"a bad local signature", [](std::string* z) { (*z)[2] = 9; }},
      {"a local header past the archive",
       [](std::string* z) { z->replace(z->find("PK\x01\x02") + 42, 4, "\x00\x00\x00\x7f"s); }},
      {"a local name running past the archive",
       [](std::string* z) { z->replace(26, 2, "\xff\xff"s); }},
      {"bytes running past the archive",
       [](std::string* z) { z->replace(z->find("PK\x01\x02") + 20, 4, "\x00\x00\xff\x7f"s); }},
      {"a stored size that differs", [](std::string* z) { (*z)[z->find("PK\x01\x02") + 24] = 7; }},
      {"an unknown method", [](std::string* z) { (*z)[z->find("PK\x01\x02") + 10] = 12; }},
      {"deflated bytes that are not deflate",
       [](std::string* z) { (*z)[z->find("PK\x01\x02") + 10] = 8; }},
  };
  for (const damage& c : cases) {
    SCOPED_TRACE(c.name);
    std::string zip = zip_of({{"a.pyc", "abcdefgh"}});
    c.change(&zip);
    archive::zip_index index;
    // The index must still accept the archive: these faults may show only when the entry is read.
    ASSERT_TRUE(index.read(bytes_of(zip)));
    EXPECT_EQ(contents(index, "a.pyc"), "<unreadable>");
  }
}

TEST(ZipIndex, DeflatedEntryOfAnotherSize) {
  // Smaller, larger, and larger than deflate can ever make of its bytes.
  for (uint32_t size : {0u, 4999u, 5001u, 0xFFFFFFF0u}) {
    std::string zip = zip_of({{"d", std::string(5000, 'd'), archive::ZIP_DEFLATED}});
    size_t field = zip.find("PK\x01\x02") + 24;
    // Overwrites the directory's full size, low byte first: 4999 is 0x1387 and becomes 87 13 00
    // 00. The local record keeps the true 5000.
    for (int byte = 0; byte < 4; ++byte) zip[field + byte] = static_cast<char>(size >> 8 * byte);
    archive::zip_index index;
    ASSERT_TRUE(index.read(bytes_of(zip)));
    EXPECT_EQ(contents(index, "d"), "<unreadable>") << size;
  }
}

}  // namespace
