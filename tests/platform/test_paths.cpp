#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/path.h"
#include "platform/process.h"
#include "platform/utf.h"
#include "support/temp_folder.h"

namespace {

struct conversion {
  std::string bytes;
  std::u16string wide;
};

// Bytes that are not UTF-8 become lone surrogates U+DC80..U+DCFF, as
// os.fsdecode gives them, and come back as the same bytes.
TEST(PathConversion, RoundTripsEveryByteString) {
  const conversion rows[] = {
      {"plain/ascii", u"plain/ascii"},
      {"caf\xC3\xA9", u"caf\u00e9"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xFF", u"\xDCFF"},
      {"a\x80z", u"a\xDC80z"},
      {"\xE2\x82", u"\xDCE2\xDC82"},              // a sequence cut short
      {"\xE2\x82" "A", u"\xDCE2\xDC82" u"A"},
      {"\xC0\x80", u"\xDCC0\xDC80"},              // overlong
      {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},    // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},  // beyond U+10FFFF
  };
  for (const conversion& row : rows) {
    EXPECT_EQ(platform::path_from_system(row.bytes.c_str()), row.wide) << row.bytes;
    EXPECT_EQ(platform::path_to_system(row.wide.c_str()), row.bytes) << row.bytes;
  }
}

TEST(PathConversion, EveryHighByteRoundTrips) {
  for (int b = 0x80; b <= 0xFF; ++b) {
    std::string bytes = {'x', static_cast<char>(b), 'y'};
    std::u16string wide = platform::path_from_system(bytes.c_str());
    EXPECT_EQ(platform::path_to_system(wide.c_str()), bytes) << b;
  }
}

TEST(PathConversion, ASurrogateThatStandsForNoByteBecomesReplacement) {
  EXPECT_EQ(platform::path_to_system(u"a\xD800z"), "a\xEF\xBF\xBDz");
}

std::u16string units(size_t n, char16_t c) { return std::u16string(n, c); }

// The join puts one separator between the parts and fails, leaving the
// buffer as it was, when the result would not fit in 260 units.
TEST(PathAppend, JoinsWithOneSeparatorAndFailsWhenTooLong) {
  struct row {
    std::u16string base, more, joined;
    bool fits;
  };
  const row rows[] = {
      {u"/a", u"b", u"/a/b", true},
      {u"/a/", u"b", u"/a/b", true},
      {u"/a", u"/b", u"/a/b", true},
      {u"", u"b", u"b", true},
      {units(250, u'a'), units(8, u'b'), units(250, u'a') + u"/" + units(8, u'b'), true},  // 259
      {units(250, u'a'), units(9, u'b'), units(250, u'a'), false},                          // 260
      {units(259, u'a'), u"", units(259, u'a'), true},
  };
  for (const row& r : rows) {
    char16_t buffer[platform::MAX_PATH_UNITS] = {};
    r.base.copy(buffer, r.base.size());
    EXPECT_EQ(platform::path_append(buffer, r.more.c_str()), r.fits);
    EXPECT_EQ(std::u16string(buffer), r.joined);
  }
}

}  // namespace

// The working directory as the start-up keeps it: every byte of its name
// round-trips, and a buffer too small for it is refused, never filled with
// a part of it.
TEST(WorkingDirectory, GivesTheWholeFolderOrNothing) {
  temp_folder root("working-directory");
  ASSERT_FALSE(root.path().empty());
  std::string folder = root.path() + "/caf\xc3\xa9 \xff";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  std::filesystem::path before = std::filesystem::current_path();
  ASSERT_EQ(chdir(folder.c_str()), 0);

  char16_t whole[platform::WORKING_DIRECTORY_UNITS];
  platform::error_code found =
      platform::current_directory(whole, platform::WORKING_DIRECTORY_UNITS);
  std::u16string wide = platform::path_from_system(folder.c_str());
  // One unit short: the name fits, its terminator does not.
  std::u16string small(wide.size(), u'~');
  platform::error_code too_small = platform::current_directory(small.data(), small.size());
  std::filesystem::current_path(before);

  ASSERT_EQ(found, platform::ERROR_SUCCESS);
  EXPECT_EQ(platform::path_to_system(whole), folder);
  EXPECT_EQ(too_small, platform::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(small, std::u16string(wide.size(), u'~'));
}
