// AppStrings: the version block loaded from the executable's file, the six
// strings looked up in its 040904B0 table, and a message box for every
// failure. Real blocks come from .rc fixtures stamped into executables; the
// seam stands in for a file-version query that fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/app_strings.h"
#include "platform/utf.h"
#include "platform/version_info.h"
#include "support/seam.h"

namespace {

const std::string kFixtures = CONFIG_FIXTURES;
const std::string kQueryFailed = "VerQueryValue failed";
const std::string kNoBlock =
    "Cannot query app string, AppString class was not initialized successfully.";
const std::u16string kLongKey(100, u'k');

std::string utf8(const char16_t* text) { return platform::path_to_system(text); }

// Queries and message boxes, in the order in which they happened.
std::vector<std::string>& events() {
  static std::vector<std::string> list;
  return list;
}

void record_queries_and_boxes() {
  events().clear();
  platform::ops().message_box = [](const char16_t* text) {
    events().push_back("box " + utf8(text));
  };
  platform::ops().version_query_value = [](const void* block, const char16_t* path,
                                           const void** value, uint32_t* length) {
    events().push_back("query " + utf8(path));
    return platform::system_ops().version_query_value(block, path, value, length);
  };
}

class AppStringsTest : public ::testing::Test {
 protected:
  void SetUp() override { record_message_boxes(); }

  // Makes a stamped fixture (or any other file) the executable's file.
  void use_file(const std::string& path) { exe_path_ = platform::path_from_system(path.c_str()); }
  void use_fixture(const std::string& name) { use_file(kFixtures + "/" + name + ".elf"); }
  const char16_t* exe_path() const { return exe_path_.c_str(); }

  // True when `value` points into the block that `strings` loaded.
  static bool inside_block(const AppStrings& strings, const char16_t* value) {
    auto* at = reinterpret_cast<const uint8_t*>(value);
    return at >= strings.block() && at < strings.block() + strings.block_size();
  }

  seam_guard guard_;
  std::u16string exe_path_;
  AppStrings strings_;
};

TEST_F(AppStringsTest, ReadsTheSixStringsAsPointersIntoTheBlock) {
  use_fixture("all_keys");
  ASSERT_TRUE(strings_.load_version_block(exe_path()));
  ASSERT_NE(strings_.block(), nullptr);
  ASSERT_TRUE(strings_.read());
  EXPECT_TRUE(recorded_boxes().empty());

  struct row {
    const char16_t* value;
    std::u16string expected;
  };
  const AppStrings& s = strings_;
  for (const row& r : {row{s.main_script(), u"fixture.main"},
                       row{s.logging_host(), u"logs.example.test"}, row{s.logging_url(), u"/log/v5/"},
                       row{s.company(), u"Morvell"}, row{s.product(), u"K\u00e9strune"},
                       row{s.file_version(), u"3.1.4.1"}}) {
    ASSERT_NE(r.value, nullptr);
    EXPECT_EQ(std::u16string(r.value), r.expected);
    EXPECT_TRUE(inside_block(strings_, r.value)) << utf8(r.value);
  }
}

// Every key is asked for in order, whether or not an earlier one failed,
// and each missing key shows its box right after its query.
TEST_F(AppStringsTest, EachMissingKeyShowsItsOwnBoxInOrder) {
  use_fixture("two_missing");
  ASSERT_TRUE(strings_.load_version_block(exe_path()));
  record_queries_and_boxes();
  EXPECT_FALSE(strings_.read());
  const std::string table = "query \\StringFileInfo\\040904B0\\";
  EXPECT_EQ(events(), (std::vector<std::string>{
                          table + "__main_script",
                          table + "__logging_host",
                          "box " + kQueryFailed,
                          table + "__logging_url",
                          table + "__company",
                          table + "__product",
                          table + "FileVersion",
                          "box " + kQueryFailed,
                          // The optional ones: missing without a box.
                          table + "__logging_pin",
                          table + "__upload_key",
                          // Optional: missing, it shows nothing and keeps the context.
                          table + "__log_context",
                      }));
  EXPECT_TRUE(strings_.log_context());
  EXPECT_EQ(strings_.logging_host(), nullptr);
  EXPECT_EQ(strings_.logging_pin(), nullptr);
  EXPECT_EQ(strings_.upload_key(), nullptr);
  EXPECT_EQ(strings_.file_version(), nullptr);
  for (const char16_t* found : {strings_.main_script(), strings_.logging_url(), strings_.company(),
                                strings_.product()}) {
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(inside_block(strings_, found));
  }
}

// Blocks that have a string table, but not the launcher's keys in the one
// table it reads: all six queries fail.
TEST_F(AppStringsTest, BlocksWithoutTheKeysInTheirTableFailEveryQuery) {
  for (const char* fixture : {"no_keys", "other_lang"}) {
    SCOPED_TRACE(fixture);
    AppStrings strings;
    use_fixture(fixture);
    ASSERT_TRUE(strings.load_version_block(exe_path()));
    recorded_boxes().clear();
    EXPECT_FALSE(strings.read());
    EXPECT_EQ(recorded_boxes(), std::vector<std::string>(6, kQueryFailed));
    for (const char16_t* value : {strings.main_script(), strings.logging_host(),
                                  strings.logging_url(), strings.company(), strings.product(),
                                  strings.file_version()})
      EXPECT_EQ(value, nullptr);
  }
}

TEST_F(AppStringsTest, TheLookupPathIsTheTablePrefixAndTheWholeKey) {
  use_fixture("all_keys");
  ASSERT_TRUE(strings_.load_version_block(exe_path()));
  record_queries_and_boxes();
  const char16_t* value = strings_.query(kLongKey.c_str());
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(std::u16string(value), u"long key");
  EXPECT_TRUE(inside_block(strings_, value));
  EXPECT_EQ(events(), std::vector<std::string>{"query \\StringFileInfo\\040904B0\\" +
                                               utf8(kLongKey.c_str())});

  // One character short of the stored key is another key.
  std::u16string shorter(99, u'k');
  events().clear();
  EXPECT_EQ(strings_.query(shorter.c_str()), nullptr);
  EXPECT_EQ(events().back(), "box " + kQueryFailed);
}

// Files without a version block, and file-version queries that fail.
TEST_F(AppStringsTest, LoadFailuresShowTheirBoxAndLeaveNoBlock) {
  struct row {
    const char* name;
    std::string file;  // empty: the test executable itself, which has no .rsrc
    bool size_fails, copy_fails;
    std::string box;
  };
  const std::string sized = "GetFileVersionInfoSize failed";
  for (const row& r : {
           row{"resources without a version block", kFixtures + "/no_version.elf", false, false,
               sized},
           row{"no resource section", "", false, false, sized},
           row{"missing file", kFixtures + "/absent.elf", false, false, sized},
           row{"size query fails", kFixtures + "/all_keys.elf", true, false, sized},
           row{"copy fails", kFixtures + "/all_keys.elf", false, true,
               "GetFileVersionInfo failed"},
       }) {
    SCOPED_TRACE(r.name);
    platform::ops() = platform::system_ops();
    record_message_boxes();
    if (r.file.empty()) {
      char16_t own[platform::EXE_PATH_UNITS];
      ASSERT_EQ(platform::module_path(own, platform::EXE_PATH_UNITS), 0u);
      exe_path_ = own;
    } else {
      use_file(r.file);
    }
    if (r.size_fails) platform::ops().file_version_info_size = [](const char16_t*) { return 0u; };
    if (r.copy_fails)
      platform::ops().file_version_info = [](const char16_t*, uint32_t, void*) { return false; };
    AppStrings strings;
    EXPECT_FALSE(strings.load_version_block(exe_path()));
    EXPECT_EQ(strings.block(), nullptr);
    EXPECT_EQ(recorded_boxes(), std::vector<std::string>{r.box});
  }
}

TEST_F(AppStringsTest, QueriesWithoutABlockShowTheirOwnBox) {
  platform::ops().version_query_value = [](const void*, const char16_t*, const void**,
                                           uint32_t*) -> bool {
    ADD_FAILURE() << "queried without a block";
    return false;
  };
  EXPECT_EQ(strings_.query(u"FileVersion"), nullptr);
  EXPECT_EQ(recorded_boxes(), std::vector<std::string>{kNoBlock});
  recorded_boxes().clear();
  EXPECT_FALSE(strings_.read());
  EXPECT_EQ(recorded_boxes(), std::vector<std::string>(6, kNoBlock));
}

}  // namespace
