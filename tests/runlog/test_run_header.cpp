// The run header: the seven lines, the two fallback lines, and the numbers
// as the system facts give them, with the facts coming through the seam.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/file.h"
#include "platform/utf.h"
#include "runlog/log_writer.h"
#include "runlog/run_header.h"
#include "support/seam.h"
#include "support/run_log_file.h"

namespace {

// What the faked system reports, and how often it was asked.
struct fake_system {
  // The defaults describe a system on which everything succeeds and both architecture codes give
  // 64 bits, so a test states only what differs.
  bool version_ok = true;
  platform::os_version version = {6, 1, 1, 256};
  bool has_native = true;
  uint16_t native_arch = 9;
  uint16_t own_arch = 9;
  int version_queries = 0, native_lookups = 0, own_queries = 0;
};
// The lambdas put into the seam capture nothing, so the state they report and count in has to live
// in static storage reached through this function.
fake_system& fake() {
  static fake_system system;
  return system;
}

void install_fake_system(const fake_system& system) {
  // The whole state is replaced, the three counters with it, so counts start at zero again with
  // each install.
  fake() = system;
  platform::ops().get_os_version = [](platform::os_version* version) {
    ++fake().version_queries;
    // On failure the caller's structure is left untouched, and the query has been counted already.
    if (fake().version_ok) *version = fake().version;
    return fake().version_ok;
  };
  // The lookup and the query are separate steps: null here sends the caller to get_system_info,
  // while a found function reports native_arch and is not counted itself.
  platform::ops().find_native_system_info = []() -> platform::native_system_info_fn {
    ++fake().native_lookups;
    if (!fake().has_native) return nullptr;
    return [](platform::system_info* info) { info->processor_architecture = fake().native_arch; };
  };
  platform::ops().get_system_info = [](platform::system_info* info) {
    ++fake().own_queries;
    info->processor_architecture = fake().own_arch;
  };
}

const std::string kVersionFailed = "STUB:stub:Failed to get OSVERIONINFO\r\n";
const std::string kNoNative =
    "STUB:stub:Kernel32 doesn't have GetNativeSystemInfo, using GetSystemInfo instead\r\n";

const char16_t kVersion[] = u"1.2.0.5";
const char16_t kProduct[] = u"Kestrune";

std::string lines(std::initializer_list<const char*> texts) {
  std::string out;
  for (const char* text : texts) out += std::string(text) + "\r\n";
  return out;
}

// The run log open on a real file in a temporary folder.
class RunHeader : public ::testing::Test {
 protected:
  // The log is not opened here, because the tests differ in when, how often and whether they open
  // it.
  void SetUp() override {
    record_message_boxes();
  }
  void TearDown() override { close_log(); }
  // A failed ASSERT returns from this helper only; the calling test is marked as failed but runs
  // on.
  void open_log() { ASSERT_TRUE(log_.open()); }
  void close_log() { log_.close(); }
  std::string contents() const { return log_.contents(); }

  // Declared before log_, so it is constructed first and destroyed last, after the log file object
  // is gone.
  seam_guard guard_;
  run_log_file log_{"run_header"};
};

TEST_F(RunHeader, LinesForEachSystem) {
  struct row {
    const char* name;
    const char16_t* product;
    fake_system system;
    std::string header;
  };
  // Builds a row's system from the defaults plus one change. The parameter is auto because each
  // lambda passed in has a type of its own.
  auto with = [](auto change) {
    fake_system s;
    change(s);
    return s;
  };
  const std::string version_product = lines({"META:stub:version = 1.2.0.5",
                                             "META:stub:product = Kestrune"});
  const std::string numbers = lines({"META:stub:major_version = 6", "META:stub:minor_version = 1",
                                     "META:stub:product_type = 1", "META:stub:suite_mask = 256"});
  // Each expected header keeps one order: version, product, the four numbers or the line for their
  // failure, the lookup's line if there is one, then the bitness.
  const row rows[] = {
      {"normal", u"Kestrune", fake_system{}, version_product + numbers +
                                                 lines({"META:stub:bitness = 64"})},
      {"version query fails", u"Kestrune", with([](fake_system& s) { s.version_ok = false; }),
       version_product + kVersionFailed + lines({"META:stub:bitness = 64"})},
      // The lookup's line comes before the bitness, which is then the
      // launcher's own architecture.
      {"native lookup missing", u"Kestrune", with([](fake_system& s) {
         s.has_native = false;
         // Code 0 gives 32 while native_arch still holds 9, which gives 64, so the expected 32 can
         // only come from the fallback query.
         s.own_arch = 0;
       }),
       version_product + numbers + kNoNative + lines({"META:stub:bitness = 32"})},
      {"both fail", u"Kestrune", with([](fake_system& s) {
         s.version_ok = false;
         s.has_native = false;
       }),
       version_product + kVersionFailed + kNoNative + lines({"META:stub:bitness = 64"})},
      // Unsigned fields at their top values are never negative.
      {"top values", u"Kestrune", with([](fake_system& s) {
         // 0x8000 must print as 32768; taken as a signed 16-bit value it would come out as -32768.
         s.version = {10, 0, 255, 0x8000};
       }),
       version_product +
           lines({"META:stub:major_version = 10", "META:stub:minor_version = 0",
                  "META:stub:product_type = 255", "META:stub:suite_mask = 32768",
                  "META:stub:bitness = 64"})},
      {"full suite mask", u"Kestrune", with([](fake_system& s) { s.version.suite_mask = 0xFFFF; }),
       version_product +
           lines({"META:stub:major_version = 6", "META:stub:minor_version = 1",
                  "META:stub:product_type = 1", "META:stub:suite_mask = 65535",
                  "META:stub:bitness = 64"})},
      {"product beyond ASCII", u"K\u00e9strune \u6771\u4eac \U0001F600", fake_system{},
       lines({"META:stub:version = 1.2.0.5",
              "META:stub:product = K\xC3\xA9strune \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80"}) +
           numbers + lines({"META:stub:bitness = 64"})},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // The log is opened anew for each row, since the comparison below is with the whole contents
    // and must not meet the previous row's header.
    open_log();
    install_fake_system(r.system);
    // With false as the last argument the header ends at the bitness line; true adds the machine's
    // context after it.
    write_run_header(kVersion, r.product, false);
    EXPECT_EQ(contents(), r.header);
  }
  EXPECT_TRUE(recorded_boxes().empty());
}

// The machine's context after the bitness: each fact that the system does
// not tell left out, control bytes shown as '?', a long value cut within its
// bound where a character begins.
TEST_F(RunHeader, MachineContextLines) {
  // The default system fixes the bitness at 64, which the search for the end of the plain header
  // relies on below.
  install_fake_system(fake_system{});
  platform::ops().get_machine_context = [](platform::machine_context* context) {
    *context = {};
    // The tab and the byte 0x7F each become one '?', while the spaces stay.
    std::strcpy(context->distribution, "Debian\tGNU/Linux\x7f 12");
    std::strcpy(context->libc, "glibc 2.36");
    // 199 bytes, then a character of two: cut before it.
    std::memset(context->processor, 'p', 199);
    // memset wrote no terminator; this copy supplies it. The field needs 207 bytes in all: 199,
    // then 7 for the tail, then the terminator.
    std::strcpy(context->processor + 199, "\xC3\xA9 tail");
    context->processors = 15;
    // A zero counts as not told, so no memory line is expected after the processors.
    context->memory_mib = 0;  // unknown
  };
  open_log();
  write_run_header(kVersion, kProduct, true);
  const std::string text = contents();
  // 24 is the length of the bitness line: 10 for the prefix, 12 for the text and 2 for CR LF. What
  // remains is the context alone.
  const std::string context = text.substr(text.find("META:stub:bitness = 64\r\n") + 24);
  EXPECT_EQ(context, "META:stub:distribution = Debian?GNU/Linux? 12\r\n"
                     "META:stub:libc = glibc 2.36\r\n"
                     "META:stub:processor = " + std::string(199, 'p') + "\r\n"
                     "META:stub:processors = 15\r\n");
}

// The launcher's own width: what an unknown machine gives.
constexpr int kOwnWidth = static_cast<int>(sizeof(void*) * 8);

// Each code is tried through the native query and through the fallback, which must agree on the
// bitness.
TEST_F(RunHeader, BitnessOfEachArchitectureCode) {
  struct row {
    uint16_t arch;
    int bitness;
  };
  for (const row& r : {row{9, 64}, row{6, 64}, row{7, 64}, row{12, 64}, row{0, 32}, row{5, 32},
                       row{8, 32}, row{0xFFFF, kOwnWidth}}) {
    for (bool native : {true, false}) {
      SCOPED_TRACE(std::to_string(r.arch) + (native ? " native" : " own"));
      fake_system system;
      system.has_native = native;
      // The path not under test reports 9. For code 0, reading the wrong one would give 64 instead
      // of 32.
      system.native_arch = native ? r.arch : 9;
      system.own_arch = native ? 9 : r.arch;
      install_fake_system(system);
      EXPECT_EQ(native_bitness(), r.bitness);
      // The fallback is asked only when the lookup found nothing, and then exactly once; this also
      // tells the paths apart where both codes give 64.
      EXPECT_EQ(fake().own_queries, native ? 0 : 1);
    }
  }
}

// The system's own native query, given each machine name through the seam.
TEST_F(RunHeader, BitnessOfEachMachineName) {
  static const char* machine;
  platform::ops().machine_name = [](char* name, size_t capacity) {
    // A name needs room for its terminator too, so a length equal to the capacity already fails. A
    // null machine stands for a system that gives no name.
    if (machine == nullptr || std::strlen(machine) >= capacity) return false;
    std::strcpy(name, machine);
    return true;
  };
  struct row {
    const char* machine;
    int bitness;
  };
  for (const row& r : {row{"aarch64", 64}, row{"x86_64", 64}, row{"i686", 32},
                       row{"riscv64", kOwnWidth}, row{nullptr, kOwnWidth}}) {
    SCOPED_TRACE(r.machine != nullptr ? r.machine : "no name");
    machine = r.machine;
    EXPECT_EQ(native_bitness(), r.bitness);
  }
  // Without the native query, the launcher's own architecture.
  platform::ops().find_native_system_info = []() -> platform::native_system_info_fn {
    return nullptr;
  };
  // The native query would turn this name into 32, so in a 64-bit build the expected width shows
  // that the name was not used.
  machine = "i686";
  EXPECT_EQ(native_bitness(), kOwnWidth);
}

TEST_F(RunHeader, WithNoLogOpenTheFactsAreStillAskedAndNothingIsShown) {
  // TearDown closes the log once more, so closing has to work on a log that is closed already.
  close_log();
  fake_system system;
  // Without the native query the fallback runs as well, so all three counters can be expected to
  // reach one.
  system.has_native = false;
  install_fake_system(system);
  static int writes;
  // The static keeps its value if the test is repeated in the same process, hence the reset.
  writes = 0;
  platform::ops().write_file = [](platform::file_handle, const void*, uint32_t, uint32_t*) {
    ++writes;
    // Success is reported so that a stray write shows in the count and not as a failed write.
    return platform::ERROR_SUCCESS;
  };
  write_run_header(kVersion, kProduct, false);
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(fake().version_queries, 1);
  EXPECT_EQ(fake().native_lookups, 1);
  EXPECT_EQ(fake().own_queries, 1);
  EXPECT_TRUE(recorded_boxes().empty());
}

}  // namespace
