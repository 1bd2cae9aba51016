// The image's resources: ELF sections, the resource stream, the version block
// and the file-based entry points, on fixtures compiled by the resource
// compiler and on damaged copies of them.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/image_resources.h"
#include "platform/posix/resources.h"
#include "platform/utf.h"

namespace platform::posix {
namespace {

using buffer = std::vector<uint8_t>;

// Set by the build through a macro. The fixture paths below are made by appending "/name" to it.
const std::string kFixtures = RES_FIXTURES;

// A file that can't be opened fails the running test but doesn't stop it: the stream then yields
// nothing and the caller gets an empty buffer.
buffer read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return buffer(std::istreambuf_iterator<char>(in), {});
}

// Read on first use and kept for the whole run, so each test sees the same bytes. The result is
// const because it is shared: a test that damages the stream has to work on a copy, as the damage
// table's loop does.
const buffer& app_res() {
  static const buffer res = read_bytes(kFixtures + "/app.res");
  return res;
}

const buffer& other_lang_res() {
  static const buffer res = read_bytes(kFixtures + "/other_lang.res");
  return res;
}

std::string text(bytes b) { return std::string(b.begin(), b.end()); }

// Keeps the low byte of each unit, which is exact for ASCII only. That is enough here, where it
// labels failures and the lookup names and query paths are ASCII.
std::string ascii(const char16_t* s) {
  std::string out;
  while (*s) out += static_cast<char>(*s++);
  return out;
}

// A null text marks an entry identified by number. Otherwise the text is UTF-16 bytes as they lie
// in the stream and length counts units, so taking each second byte gives the ASCII form: 44 00 41
// 00 becomes "DA".
std::string describe(const res_name& n) {
  if (n.text == nullptr) return std::to_string(n.ordinal);
  std::string s;
  for (size_t i = 0; i < n.length; ++i) s += static_cast<char>(n.text[2 * i]);
  return s;
}

// The version block as file_version_info hands it out: its own allocation.
buffer version_block_of(const buffer& res) {
  // find_version_block points into the stream it is given. Copying the range lets a test change
  // the block without touching the shared fixture.
  bytes block;
  EXPECT_EQ(find_version_block(res, &block), ERROR_SUCCESS);
  return buffer(block.begin(), block.end());
}

// Copies the bytes out instead of casting the pointer, because a field may lie at an offset that
// isn't aligned for T. There is no range check: at + sizeof(T) must be within the buffer.
template <typename T>
T get(const buffer& b, size_t at) {
  T v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

// The width written is that of T, so callers name it explicitly. A bare put(b, 0, 4) would deduce
// int and write four bytes, where put<uint16_t>(b, 0, 4) changes just the two of a length field.
template <typename T>
void put(buffer& b, size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}

// A minimal ELF file: its header, a section-name table, one section with
// `contents`, and the section table at the end.
template <typename Ehdr, typename Shdr>
buffer make_elf(unsigned char elf_class, bytes contents, const std::string& section = ".rsrc") {
  // The literal's explicit size of 11 keeps its embedded nulls: one for the empty name, nine
  // characters of ".shstrtab" and its terminator. So ".shstrtab" begins at index 1 and the
  // caller's section name at index 11, the two sh_name values used below.
  std::string names = std::string("\0.shstrtab\0", 11) + section + '\0';
  size_t names_at = sizeof(Ehdr);
  size_t data_at = names_at + names.size();
  // Rounds up to a multiple of 8 for the table. With a 64-byte header and the 17 bytes of names
  // for ".rsrc", the data begins at 81; 100 bytes of it would end at 181, and the table would go
  // to 184.
  size_t table_at = (data_at + contents.size() + 7) & ~size_t{7};

  Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = elf_class;
  // The headers are copied from structs in memory, so the file has to declare the byte order of
  // the machine that runs the test.
  eh.e_ident[EI_DATA] = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_EXEC;
  eh.e_version = EV_CURRENT;
  eh.e_ehsize = sizeof(Ehdr);
  eh.e_shoff = table_at;
  eh.e_shentsize = sizeof(Shdr);
  eh.e_shnum = 3;
  eh.e_shstrndx = 1;
  // Header 0 stays all zero, as ELF reserves the first index for the null section. Header 1 is the
  // name table that e_shstrndx points to, and header 2 is the section under test.
  Shdr sh[3]{};
  sh[1].sh_name = 1;
  sh[1].sh_type = SHT_STRTAB;
  // The offset and size fields differ in width between the 32-bit and 64-bit headers, so the cast
  // takes its type from the field itself.
  sh[1].sh_offset = static_cast<decltype(sh[1].sh_offset)>(names_at);
  sh[1].sh_size = static_cast<decltype(sh[1].sh_size)>(names.size());
  sh[2].sh_name = 11;
  sh[2].sh_type = SHT_PROGBITS;
  sh[2].sh_offset = static_cast<decltype(sh[2].sh_offset)>(data_at);
  sh[2].sh_size = static_cast<decltype(sh[2].sh_size)>(contents.size());

  // The table is the last thing in the file. The truncation test relies on this: cutting even one
  // byte damages the table.
  buffer elf(table_at + sizeof sh);
  std::memcpy(elf.data(), &eh, sizeof eh);
  std::memcpy(elf.data() + names_at, names.data(), names.size());
  std::copy(contents.begin(), contents.end(), elf.begin() + data_at);
  std::memcpy(elf.data() + table_at, sh, sizeof sh);
  return elf;
}

buffer make_elf64(bytes contents) { return make_elf<Elf64_Ehdr, Elf64_Shdr>(ELFCLASS64, contents); }

// For 64-bit files only. It reads e_shoff from the buffer, so a caller must not have changed that
// field before asking for a header's position.
size_t section_header(const buffer& elf, size_t index) {
  return get<Elf64_Off>(elf, offsetof(Elf64_Ehdr, e_shoff)) + index * sizeof(Elf64_Shdr);
}

// subspan doesn't check its range, so r must come from a successful lookup in the same file. The
// tests assert the lookup's code first for that reason.
bytes section_bytes(const buffer& file, const file_range& r) {
  return bytes(file).subspan(r.offset, r.size);
}

// ---- ELF sections

TEST(ElfSection, FindsTheSectionIn64And32BitFiles) {
  const buffer& res = app_res();
  buffer elf64 = make_elf64(res);
  // The same contents go into both classes, so one loop can check them and a difference can come
  // only from how the headers are read.
  buffer elf32 = make_elf<Elf32_Ehdr, Elf32_Shdr>(ELFCLASS32, res);
  for (const buffer* elf : {&elf64, &elf32}) {
    file_range r;
    ASSERT_EQ(find_elf_section(*elf, ".rsrc", &r), ERROR_SUCCESS);
    EXPECT_TRUE(std::ranges::equal(section_bytes(*elf, r), res));
  }
}

TEST(ElfSection, FindsTheSectionThatObjcopyAdded) {
  buffer elf = read_bytes(kFixtures + "/other_lang.elf");
  file_range r;
  ASSERT_EQ(find_elf_section(elf, ".rsrc", &r), ERROR_SUCCESS);
  EXPECT_TRUE(std::ranges::equal(section_bytes(elf, r), other_lang_res()));
}

TEST(ElfSection, ReadsExtendedSectionNumbering) {
  // Files with very many sections keep the count and the name-table index
  // in the first section header.
  buffer elf = make_elf64(app_res());
  put<Elf64_Half>(elf, offsetof(Elf64_Ehdr, e_shnum), 0);
  put<Elf64_Half>(elf, offsetof(Elf64_Ehdr, e_shstrndx), SHN_XINDEX);
  // Count 3 and name-table index 1 are the values the ELF header held before, now moved to sh_size
  // and sh_link of header 0. The file still describes the same sections, so the lookup must
  // succeed as before.
  put<Elf64_Xword>(elf, section_header(elf, 0) + offsetof(Elf64_Shdr, sh_size), 3);
  put<Elf64_Word>(elf, section_header(elf, 0) + offsetof(Elf64_Shdr, sh_link), 1);
  file_range r;
  ASSERT_EQ(find_elf_section(elf, ".rsrc", &r), ERROR_SUCCESS);
  EXPECT_EQ(r.size, app_res().size());
}

TEST(ElfSection, AbsentSectionIs1812) {
  file_range r;
  // ".rsrcx" starts with the wanted name, so a comparison that stopped after five characters would
  // find it wrongly.
  EXPECT_EQ(find_elf_section(make_elf<Elf64_Ehdr, Elf64_Shdr>(ELFCLASS64, app_res(), ".rsrcx"),
                             ".rsrc", &r),
            ERROR_RESOURCE_DATA_NOT_FOUND);
  buffer no_table = make_elf64(app_res());
  // A zero e_shoff is how ELF says that there is no section table. That counts as an absent
  // section, not as damaged data.
  put<Elf64_Off>(no_table, offsetof(Elf64_Ehdr, e_shoff), 0);
  EXPECT_EQ(find_elf_section(no_table, ".rsrc", &r), ERROR_RESOURCE_DATA_NOT_FOUND);
}

// ---- The resource stream

TEST(ResourceStream, ListsEveryEntryInStreamOrder) {
  // The empty entry that opens the stream is not listed: the first one expected is DATA/1/1033.
  // The numbers are type, name and language, where a type or name may also be text.
  std::vector<res_entry> entries;
  ASSERT_EQ(list_res_entries(app_res(), &entries), ERROR_SUCCESS);
  std::vector<std::string> seen;
  for (const res_entry& e : entries) {
    seen.push_back(describe(e.type) + "/" + describe(e.name) + "/" + std::to_string(e.language));
  }
  // Named types and names come out upper-cased from the resource compiler.
  EXPECT_EQ(seen, (std::vector<std::string>{"DATA/1/1033", "16/1/0", "SCRIPT/1/0", "DATA/1/0",
                                            "ASSET/LOGO/0", "DATA/2/1031", "DATA/2/1033"}));
  EXPECT_EQ(text(entries[2].data), "script bytes");
  // The text is 11 bytes long, which is no multiple of four. A padding byte counted into the
  // data's size would make the comparison fail.
  EXPECT_EQ(text(entries[6].data), "english two");  // the last one, its padding included
}

TEST(ResourceStream, LooksUpByTypeAndName) {
  // An id with a null name is matched by its ordinal; with a name, the ordinal is ignored. Names
  // match without regard to case but over their full length, hence the cases one character short
  // and one too long. A missing type and a missing name under a known type have different codes.
  struct lookup {
    resource_id type, name;
    error_code code;
    const char* data;
  } cases[] = {
      {{0, u"SCRIPT"}, {1, nullptr}, ERROR_SUCCESS, "script bytes"},
      {{0, u"script"}, {1, nullptr}, ERROR_SUCCESS, "script bytes"},
      {{0, u"DATA"}, {1, nullptr}, ERROR_SUCCESS, "neutral one"},  // neutral although later
      {{0, u"DATA"}, {2, nullptr}, ERROR_SUCCESS, "german two"},   // no neutral: the first
      {{0, u"Asset"}, {0, u"logo"}, ERROR_SUCCESS, "named"},
      {{0, u"ASSE"}, {0, u"LOGO"}, ERROR_RESOURCE_TYPE_NOT_FOUND, nullptr},
      {{0, u"ASSETS"}, {0, u"LOGO"}, ERROR_RESOURCE_TYPE_NOT_FOUND, nullptr},
      {{10, nullptr}, {1, nullptr}, ERROR_RESOURCE_TYPE_NOT_FOUND, nullptr},
      {{0, u"ASSET"}, {0, u"LOG"}, ERROR_RESOURCE_NAME_NOT_FOUND, nullptr},
      {{0, u"ASSET"}, {0, u"LOGOS"}, ERROR_RESOURCE_NAME_NOT_FOUND, nullptr},
      {{0, u"SCRIPT"}, {2, nullptr}, ERROR_RESOURCE_NAME_NOT_FOUND, nullptr},
      {{0, u"SCRIPT"}, {0, u"1"}, ERROR_RESOURCE_NAME_NOT_FOUND, nullptr},  // a string, not 1
  };
  for (const lookup& c : cases) {
    bytes data;
    EXPECT_EQ(find_res_entry(app_res(), c.type, c.name, &data), c.code)
        << (c.type.name ? ascii(c.type.name) : std::to_string(c.type.ordinal));
    if (c.data != nullptr) {
      EXPECT_EQ(text(data), c.data);
    }
  }
}

TEST(ResourceStream, VersionBlockIsTheWholeResource) {
  bytes entry, block;
  ASSERT_EQ(find_res_entry(app_res(), {16, nullptr}, {1, nullptr}, &entry), ERROR_SUCCESS);
  ASSERT_EQ(find_version_block(app_res(), &block), ERROR_SUCCESS);
  // Comparing addresses, not just contents, shows that both lookups return the same place in the
  // stream and that neither makes a copy.
  EXPECT_EQ(block.data(), entry.data());
  EXPECT_EQ(block.size(), entry.size());
}

// ---- The version block

std::optional<std::u16string> query(const buffer& block, const char16_t* path,
                                    uint32_t* length = nullptr) {
  // Reads the value as null-terminated UTF-16, so it suits string values only. The fixed part and
  // the translation are binary, and their test calls version_query_value directly. An absent value
  // gives nullopt, which differs from a value that is present but empty.
  const void* value = nullptr;
  uint32_t units = 0;
  if (!version_query_value(block.data(), path, &value, &units)) return std::nullopt;
  if (length) *length = units;
  return std::u16string(static_cast<const char16_t*>(value));
}

TEST(VersionBlock, QueriesTheStringTable) {
  buffer block = version_block_of(app_res());
  // The paths that must fail each miss in one way: an unknown key, a key one character short or
  // long, a string table that isn't there, and a path that leaves out the table level.
  struct string_case {
    const char16_t* path;
    std::optional<std::u16string> value;
  } cases[] = {
      {u"\\StringFileInfo\\040904B0\\__main_script", u"fixture.main"},
      {u"\\StringFileInfo\\040904B0\\__logging_host", u"logs.example.test"},
      {u"\\StringFileInfo\\040904B0\\__logging_url", u"/log/v5/"},
      {u"\\StringFileInfo\\040904B0\\__company", u"Acme"},
      {u"\\StringFileInfo\\040904B0\\__product", u"R\u00e9zo"},
      {u"\\StringFileInfo\\040904B0\\FileVersion", u"1.2.0.5"},
      {u"\\StringFileInfo\\040904B0\\Empty", u""},
      {u"\\stringfileinfo\\040904b0\\FILEVERSION", u"1.2.0.5"},
      {u"\\StringFileInfo\\040904B0\\ProductName", std::nullopt},
      {u"\\StringFileInfo\\040904B0\\FileVersio", std::nullopt},
      {u"\\StringFileInfo\\040904B0\\FileVersionX", std::nullopt},
      {u"\\StringFileInfo\\040904E4\\FileVersion", std::nullopt},
      {u"\\StringFileInfo\\FileVersion", std::nullopt},
  };
  for (const string_case& c : cases) {
    uint32_t length = 0;
    std::optional<std::u16string> got = query(block, c.path, &length);
    EXPECT_EQ(got, c.value) << ascii(c.path);
    // Characters, the stored terminator counted (not bytes).
    if (got && c.value) {
      // "Acme" gives 5, and the empty value gives 1 for its terminator alone.
      EXPECT_EQ(length, c.value->size() + 1) << ascii(c.path);
    }
  }
}

TEST(VersionBlock, QueriesTheFixedPartAndTranslation) {
  buffer block = version_block_of(app_res());
  const void* value;
  uint32_t length;
  ASSERT_TRUE(version_query_value(block.data(), u"\\", &value, &length));
  // For binary values the length is in bytes: 52 is the 13 words of four bytes copied below.
  // Stopping here on another length keeps the copy within the value.
  ASSERT_EQ(length, 52u);
  uint32_t fixed[13];
  std::memcpy(fixed, value, sizeof fixed);
  EXPECT_EQ(fixed[0], 0xFEEF04BDu);  // signature
  EXPECT_EQ(fixed[1], 0x00010000u);  // structure version
  EXPECT_EQ(fixed[2], 0x00010002u);  // file version 1.2
  EXPECT_EQ(fixed[3], 0x00000005u);  //              .0.5
  EXPECT_EQ(fixed[6], 0x3Fu);        // flags mask
  EXPECT_EQ(fixed[8], 0x00040004u);  // operating system
  EXPECT_EQ(fixed[9], 1u);           // application

  ASSERT_TRUE(version_query_value(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
  // One pair of 16-bit words, language then code page. Written as hex digits, 0409 and 04B0 form
  // the string table's name in the paths above.
  ASSERT_EQ(length, 4u);
  uint16_t pair[2];
  std::memcpy(pair, value, sizeof pair);
  EXPECT_EQ(pair[0], 0x0409);
  EXPECT_EQ(pair[1], 0x04B0);
}

TEST(VersionBlock, OtherStringTableHoldsNoneOfTheLaunchersKeys) {
  buffer block = version_block_of(other_lang_res());
  // The keys do exist in this block, but under 040704E4. Checking both tables shows that a failed
  // query is due to the table's name and not to a missing key.
  for (const char16_t* key : {u"__main_script", u"__logging_host", u"__logging_url", u"__company",
                              u"__product", u"FileVersion"}) {
    EXPECT_EQ(query(block, (u"\\StringFileInfo\\040904B0\\" + std::u16string(key)).c_str()),
              std::nullopt);
    EXPECT_TRUE(query(block, (u"\\StringFileInfo\\040704E4\\" + std::u16string(key)).c_str()));
  }
}

// ---- Files and the process's own image

TEST(FileVersionInfo, CopiesTheBlockOfAnElfFile) {
  std::u16string path = path_from_system((kFixtures + "/other_lang.elf").c_str());
  uint32_t size = file_version_info_size(path.c_str());
  ASSERT_EQ(size, version_block_of(other_lang_res()).size());
  // The first word of the block is the length of its root node, and so of the whole tree. The
  // resource that holds it may be longer.
  uint16_t tree = get<uint16_t>(version_block_of(other_lang_res()), 0);

  buffer block(size);
  ASSERT_TRUE(file_version_info(path.c_str(), size, block.data()));
  EXPECT_EQ(block, version_block_of(other_lang_res()));
  EXPECT_EQ(query(block, u"\\StringFileInfo\\040704E4\\__company"), u"Acme");

  buffer tight(tree);
  EXPECT_TRUE(file_version_info(path.c_str(), tree, tight.data()));
  // The limit is the tree and not the resource size: a buffer of exactly the tree's length is
  // accepted, one byte less is refused.
  EXPECT_FALSE(file_version_info(path.c_str(), tree - 1, tight.data()));  // would cut the tree
}

TEST(FileVersionInfo, FilesWithoutABlockGiveNothing) {
  buffer block(64);
  // Three different failures: a path that doesn't exist, a readable file that is not ELF although
  // it holds a version resource, and a directory.
  for (std::string path : {kFixtures + "/missing.elf", kFixtures + "/app.res", kFixtures}) {
    std::u16string wide = path_from_system(path.c_str());
    EXPECT_EQ(file_version_info_size(wide.c_str()), 0u) << path;
    EXPECT_FALSE(file_version_info(wide.c_str(), 64, block.data())) << path;
  }
}

// The build stamps this test's own executable with app.res.
TEST(OwnImage, FindsItsResourcesOnce) {
  const void* data = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(find_resource({0, u"SCRIPT"}, {1, nullptr}, &data, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::string(static_cast<const char*>(data), size), "script bytes");
  const void* again = nullptr;
  ASSERT_EQ(find_resource({0, u"script"}, {1, nullptr}, &again, &size), ERROR_SUCCESS);
  // The same address for both spellings: the caller gets a pointer to the resource itself, not a
  // new copy for each call.
  EXPECT_EQ(again, data);
  EXPECT_EQ(find_resource({0, u"NOPE"}, {1, nullptr}, &data, &size),
            ERROR_RESOURCE_TYPE_NOT_FOUND);
  EXPECT_EQ(find_resource({16, nullptr}, {2, nullptr}, &data, &size),
            ERROR_RESOURCE_NAME_NOT_FOUND);
}

TEST(OwnImage, ReadsItsVersionBlockFromItsFile) {
  // On Linux this link leads to the running executable, so the file-based functions can be tested
  // on the stamped image without knowing its path.
  uint32_t size = file_version_info_size(u"/proc/self/exe");
  ASSERT_GT(size, 0u);
  buffer block(size);
  ASSERT_TRUE(file_version_info(u"/proc/self/exe", size, block.data()));
  EXPECT_EQ(query(block, u"\\StringFileInfo\\040904B0\\__logging_url"), u"/log/v5/");
}

// ---- Damaged input

// Offset of the version-block node whose key is `key`.
size_t node_of(const buffer& block, const std::u16string& key) {
  // Searches for the key as little-endian UTF-16 with its terminator, so a longer key that starts
  // the same way doesn't match. The first match wins. The key follows three 16-bit fields (length,
  // value length, type), so the node starts 6 bytes before it.
  buffer pattern;
  for (char16_t c : key + u'\0') pattern.insert(pattern.end(), {uint8_t(c), uint8_t(c >> 8)});
  auto at = std::search(block.begin(), block.end(), pattern.begin(), pattern.end());
  EXPECT_NE(at, block.end());
  return static_cast<size_t>(at - block.begin()) - 6;
}

// The subtraction is valid because the block found is a view into res, not a copy.
size_t version_data_offset(const buffer& res) {
  bytes block;
  EXPECT_EQ(find_version_block(res, &block), ERROR_SUCCESS);
  return static_cast<size_t>(block.data() - res.data());
}

// Selects both the sound input that a case starts from and the function that must reject it. The
// version_resource cases damage the block while it is still inside its stream, the block cases
// after it has been copied out.
enum class input { elf, stream, version_resource, block };

// apply gets a fresh buffer for each case and may resize it. The path is used by the block cases
// only; by default it asks for a key other than the FileVersion node that several of them damage,
// so the query must fail on a damaged sibling too.
struct damage {
  const char* what;
  input kind;
  std::function<void(buffer&)> apply;
  const char16_t* path = u"\\StringFileInfo\\040904B0\\__main_script";
};

// An entry starts with its data size at +0 and its header size at +4, and its type begins at +8.
// The stream cases below use these offsets.
constexpr size_t kSecondEntry = 32;  // after the stream's empty opening entry

const damage kDamage[] = {
    {"truncated ELF header", input::elf, [](buffer& b) { b.resize(40); }},
    {"not an ELF file", input::elf, [](buffer& b) { b[1] = 'X'; }},
    {"other byte order", input::elf,
     [](buffer& b) { b[EI_DATA] = b[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB; }},
    {"section header size too small", input::elf,
     [](buffer& b) {
       // The same table read as 12 headers of 16 bytes, the names in the last.
       put<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_shentsize), 16);
       // 12 times 16 is 192 bytes, the same as three headers of 64. The table still ends with the
       // file, so the entry size is the only thing left to reject.
       put<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_shnum), 12);
       put<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_shstrndx), 11);
     }},
    {"section table beyond the file", input::elf,
     [](buffer& b) { put<Elf64_Off>(b, offsetof(Elf64_Ehdr, e_shoff), b.size() - 8); }},
    {"section table offset wraps", input::elf,
     [](buffer& b) { put<Elf64_Off>(b, offsetof(Elf64_Ehdr, e_shoff), ~Elf64_Off{0} - 8); }},
    {"section count beyond the file", input::elf,
     [](buffer& b) { put<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_shnum), 1000); }},
    {"name table index beyond the count", input::elf,
     [](buffer& b) { put<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_shstrndx), 3); }},
    {"name table beyond the file", input::elf,
     [](buffer& b) {
       put<Elf64_Xword>(b, section_header(b, 1) + offsetof(Elf64_Shdr, sh_size), b.size());
     }},
    {"section name index beyond the name table", input::elf,
     [](buffer& b) {
       // The name table has only 17 bytes, so this index is far outside it.
       put<Elf64_Word>(b, section_header(b, 2) + offsetof(Elf64_Shdr, sh_name), 0x7FFF);
     }},
    {"section name without terminator", input::elf,
     [](buffer& b) {
       size_t names = get<Elf64_Off>(b, section_header(b, 1) + offsetof(Elf64_Shdr, sh_offset));
       size_t size = get<Elf64_Xword>(b, section_header(b, 1) + offsetof(Elf64_Shdr, sh_size));
       // The table's last byte is the terminator of ".rsrc". Without it the name runs on to the
       // end of the table.
       b[names + size - 1] = 'x';
     }},
    {".rsrc size beyond the file", input::elf,
     [](buffer& b) {
       // The section doesn't start at offset 0, so a size equal to the whole file's must reach
       // past its end.
       put<Elf64_Xword>(b, section_header(b, 2) + offsetof(Elf64_Shdr, sh_size), b.size());
     }},
    {".rsrc offset wraps", input::elf,
     [](buffer& b) {
       // With the largest possible offset, offset plus size wraps to a small number: a size of 100
       // would give 99. A check on the plain sum would let it pass.
       put<Elf64_Off>(b, section_header(b, 2) + offsetof(Elf64_Shdr, sh_offset), ~Elf64_Off{0});
     }},
    {".rsrc without contents in the file", input::elf,
     [](buffer& b) {
       // A section of this type takes no space in the file, so its offset and size describe no
       // bytes that could be read.
       put<Elf64_Word>(b, section_header(b, 2) + offsetof(Elf64_Shdr, sh_type), SHT_NOBITS);
     }},

    {"entry header size beyond the data", input::stream,
     [](buffer& b) { put<uint32_t>(b, kSecondEntry + 4, 0x00FFFFFF); }},
    {"entry header size smaller than its names", input::stream,
     [](buffer& b) { put<uint32_t>(b, kSecondEntry + 4, 20); }},
    {"last entry header without its fixed fields", input::stream,
     [](buffer& b) {
       // Two sizes take 8 bytes, "DATA" with its terminator 10 and the ordinal 4: 22 in all,
       // padded to 24. Both size fields are then set to agree with the cut, so only the fixed
       // fields are wanting.
       b.resize(kSecondEntry + 24);  // "DATA" and an ordinal, then nothing
       put<uint32_t>(b, kSecondEntry, 0);
       put<uint32_t>(b, kSecondEntry + 4, 24);
     }},
    {"entry data size beyond the data", input::stream,
     [](buffer& b) { put<uint32_t>(b, kSecondEntry, 0xFFFFFFF0); }},
    {"unterminated type string", input::stream,
     [](buffer& b) {
       uint32_t header = get<uint32_t>(b, kSecondEntry + 4);
       // Overwrites everything after the two size fields, so no terminator is left before the
       // header ends. The header size itself stays right.
       std::fill(b.begin() + kSecondEntry + 8, b.begin() + kSecondEntry + header, 'A');
     }},
    {"truncated inside an entry header", input::stream,
     [](buffer& b) { b.resize(kSecondEntry + 20); }},
    {"version block longer than its resource", input::version_resource,
     [](buffer& b) {
       // The block has to be found before its first word changes, since its size is needed for the
       // new length, four bytes more than the resource holds.
       bytes block;
       find_version_block(b, &block);
       put<uint16_t>(b, version_data_offset(b), static_cast<uint16_t>(block.size() + 4));
     }},
    {"version block shorter than a node header", input::version_resource,
     [](buffer& b) { put<uint16_t>(b, version_data_offset(b), 4); }},

    {"block shorter than a node header", input::block, [](buffer& b) { put<uint16_t>(b, 0, 4); }},
    {"block cut inside its tree", input::block, [](buffer& b) { put<uint16_t>(b, 0, 100); }},
    {"node longer than its parent", input::block,
     [](buffer& b) { put<uint16_t>(b, node_of(b, u"StringFileInfo"), get<uint16_t>(b, 0)); }},
    {"child with a zeroed header", input::block,
     [](buffer& b) { std::fill_n(b.begin() + node_of(b, u"FileVersion"), 6, 0); }},
    {"child shorter than a node header", input::block,
     [](buffer& b) { put<uint16_t>(b, node_of(b, u"FileVersion"), 3); }},
    {"key without terminator", input::block,
     [](buffer& b) {
       size_t node = node_of(b, u"FileVersion");
       // Fills from the key to the node's end and leaves the length alone, so the node has proper
       // bounds but its key never ends inside them.
       std::fill(b.begin() + node + 6, b.begin() + node + get<uint16_t>(b, node), 'A');
     }},
    {"string value longer than its node", input::block,
     [](buffer& b) { put<uint16_t>(b, node_of(b, u"FileVersion") + 2, 200); }},
    {"string value without terminator", input::block,
     [](buffer& b) {
       size_t node = node_of(b, u"FileVersion");
       size_t end = node + get<uint16_t>(b, node);
       std::fill(b.begin() + end - 16, b.begin() + end, 'A');  // the value "1.2.0.5"
     },
     u"\\StringFileInfo\\040904B0\\FileVersion"},
};

TEST(Damage, EveryDamagedInputFailsCleanly) {
  for (const damage& d : kDamage) {
    SCOPED_TRACE(d.what);
    // The variable has the enum's name, yet input::elf still means the enum: a name before :: is
    // looked up among types and namespaces only.
    buffer input = d.kind == input::elf     ? make_elf64(app_res())
                   : d.kind == input::block ? version_block_of(app_res())
                                            : app_res();
    d.apply(input);
    input.shrink_to_fit();  // so that a read past the end is caught when sanitized
    bytes data;
    file_range r;
    std::vector<res_entry> entries;
    const void* value;
    uint32_t length;
    switch (d.kind) {
      case input::elf:
        EXPECT_EQ(find_elf_section(input, ".rsrc", &r), ERROR_INVALID_DATA);
        break;
      case input::stream:
        // SCRIPT comes after the damaged entry in the stream, so the lookup has to cross the
        // damage and must report it, not a missing type.
        EXPECT_EQ(find_res_entry(input, {0, u"SCRIPT"}, {1, nullptr}, &data), ERROR_INVALID_DATA);
        EXPECT_EQ(list_res_entries(input, &entries), ERROR_INVALID_DATA);
        break;
      case input::version_resource:
        EXPECT_EQ(find_version_block(input, &data), ERROR_INVALID_DATA);
        break;
      case input::block:
        EXPECT_FALSE(version_query_value(input.data(), d.path, &value, &length));
        break;
    }
  }
}

// Every prefix of each input, as an allocation of exactly that size.
TEST(Damage, EveryTruncationStaysInsideTheInput) {
  buffer elf = make_elf64(app_res());
  // Stops short of the full size because each proper prefix lacks part of the section table at the
  // end. None may succeed, but the code may vary with the place of the cut.
  for (size_t n = 0; n < elf.size(); ++n) {
    buffer cut(elf.begin(), elf.begin() + n);
    file_range r;
    EXPECT_NE(find_elf_section(cut, ".rsrc", &r), ERROR_SUCCESS) << n;
  }

  const buffer& res = app_res();
  for (size_t n = 0; n <= res.size(); ++n) {
    buffer cut(res.begin(), res.begin() + n);
    std::vector<res_entry> entries;
    error_code code = list_res_entries(cut, &entries);
    // Success is allowed because a cut may fall exactly between two entries, which leaves a
    // shorter but valid stream. The entries are checked after a failure too, as some may have been
    // listed before it.
    EXPECT_TRUE(code == ERROR_SUCCESS || code == ERROR_INVALID_DATA) << n;
    for (const res_entry& e : entries) {
      EXPECT_GE(e.data.data(), cut.data());
      EXPECT_LE(e.data.data() + e.data.size(), cut.data() + cut.size());
    }
  }

  // A block whose first length was cut with it, the way a query meets it.
  buffer block = version_block_of(app_res());
  // Starts at 2 because the length word itself must fit. version_query_value gets no size, only
  // the pointer, so the word is set to n to match the allocation.
  for (size_t n = 2; n <= get<uint16_t>(block, 0); ++n) {
    buffer cut(block.begin(), block.begin() + n);
    put<uint16_t>(cut, 0, static_cast<uint16_t>(n));
    for (const char16_t* path : {u"\\", u"\\VarFileInfo\\Translation",
                                 u"\\StringFileInfo\\040904B0\\__main_script",
                                 u"\\StringFileInfo\\040904B0\\Empty"}) {
      const void* value;
      uint32_t length;
      if (!version_query_value(cut.data(), path, &value, &length)) continue;
      const auto* at = static_cast<const uint8_t*>(value);
      // Equality is allowed: a value may begin right at the end of the block.
      EXPECT_LE(at, cut.data() + cut.size()) << n;
    }
  }
}

}  // namespace
}  // namespace platform::posix
