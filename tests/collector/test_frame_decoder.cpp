// The frame checks, as the collector applies them to every upload body.
#include <gtest/gtest.h>
#include <lzo/lzo1x.h>

#include <random>
#include <string>
#include <vector>

#include "collector/intake/frame_decoder.h"

namespace {

using bytes = std::string;

// A frame as the launcher makes it: marker, big-endian size, LZO1X-1.
bytes make_frame(const bytes& text, uint32_t declared) {
  std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
  bytes stream(text.size() + text.size() / 16 + 67, '\0');
  lzo_uint length = stream.size();
  EXPECT_EQ(lzo1x_1_compress(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                             reinterpret_cast<unsigned char*>(stream.data()), &length,
                             work.data()),
            LZO_E_OK);
  stream.resize(length);
  bytes frame = {'\xF0', static_cast<char>(declared >> 24), static_cast<char>(declared >> 16),
                 static_cast<char>(declared >> 8), static_cast<char>(declared)};
  return frame + stream;
}

bytes make_frame(const bytes& text) { return make_frame(text, static_cast<uint32_t>(text.size())); }

bytes random_bytes(size_t n, unsigned seed) {
  std::mt19937 generator(seed);
  bytes out(n, '\0');
  for (char& c : out) c = static_cast<char>(generator());
  return out;
}

const bytes log_text =
    "META:stub:version = 1.2.0.5\r\nMETA:stub:product = Kestrune\r\n"
    "STUB:stub:Setting working directory to: /opt/kestrune\r\n"
    "Kestrune is running: hello from the hosted application.\r\n";

struct frame_case {
  const char* name;
  bytes frame;
  uint32_t max_log_size;
  frame_status status;
  const char* reason;  // a part of the reason given; empty for a good frame
  bytes text;          // what a good frame gives
};

// gtest names a case by this, not by its bytes.
void PrintTo(const frame_case& c, std::ostream* out) { *out << c.name; }

class CollectorFrames : public ::testing::TestWithParam<frame_case> {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(lzo_init(), LZO_E_OK); }
};

TEST_P(CollectorFrames, DecodesOrRefusesWithItsReason) {
  const frame_case& c = GetParam();
  std::string text = "left over", reason;
  frame_status status = decode_frame(reinterpret_cast<const uint8_t*>(c.frame.data()),
                                     c.frame.size(), c.max_log_size, &text, &reason);
  EXPECT_EQ(status, c.status) << reason;
  if (c.status == frame_status::ok) {
    EXPECT_EQ(text, c.text);
  } else {
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    EXPECT_TRUE(text.empty() || text == "left over");
  }
}

const bytes good = make_frame(log_text);
const bytes random_log = random_bytes(200000, 1);
const bytes repetitive = bytes(4000, 'a');

INSTANTIATE_TEST_SUITE_P(
    Frames, CollectorFrames,
    ::testing::Values(
        frame_case{"text", good, 1 << 20, frame_status::ok, "", log_text},
        frame_case{"incompressible", make_frame(random_log), 1 << 20, frame_status::ok, "",
                   random_log},
        frame_case{"empty_log", bytes("\xF0\0\0\0\0\x11\0\0", 8), 1 << 20, frame_status::ok, "",
                   ""},
        frame_case{"exactly_at_the_limit", good, static_cast<uint32_t>(log_text.size()),
                   frame_status::ok, "", log_text},
        frame_case{"wrong_marker", bytes(1, '\x0F') + good.substr(1), 1 << 20,
                   frame_status::malformed, "marker 0x0F", ""},
        frame_case{"declared_size_over_the_limit", good,
                   static_cast<uint32_t>(log_text.size() - 1), frame_status::too_large,
                   "over the limit", ""},
        frame_case{"declares_more_than_the_stream_gives",
                   make_frame(log_text, static_cast<uint32_t>(log_text.size() + 1)), 1 << 20,
                   frame_status::malformed, "stream ends after", ""},
        frame_case{"declares_less_than_the_stream_gives",
                   make_frame(log_text, static_cast<uint32_t>(log_text.size() - 1)), 1 << 20,
                   frame_status::malformed, "expands past", ""},
        // A few bytes of stream that would unpack to far more than the
        // limit, declared at the limit: decompression stops at the limit.
        frame_case{"expands_past_the_limit", make_frame(repetitive, 100), 100,
                   frame_status::malformed, "expands past", ""},
        frame_case{"truncated_stream", good.substr(0, good.size() - 2), 1 << 20,
                   frame_status::malformed, "cut off", ""},
        frame_case{"trailing_bytes", good + bytes(1, '\0'), 1 << 20, frame_status::malformed,
                   "follow the end", ""},
        frame_case{"random_stream", good.substr(0, 5) + random_bytes(60, 2), 1 << 20,
                   frame_status::malformed, "", ""},
        frame_case{"longer_than_any_frame_of_its_size",
                   bytes("\xF0\0\0\0\0", 5) + random_bytes(100, 3), 1 << 20,
                   frame_status::malformed, "longer than any frame", ""},
        frame_case{"zeros_compress_within_the_bound", make_frame(bytes(1 << 20, '\0')), 1 << 20,
                   frame_status::ok, "", bytes(1 << 20, '\0')},
        frame_case{"shorter_than_any_frame_of_its_size", bytes("\xF0\0\x10\0\0\x11\0\0", 8),
                   1 << 20, frame_status::malformed, "cannot hold", ""},
        frame_case{"empty_body", "", 1 << 20, frame_status::malformed, "empty body", ""},
        frame_case{"header_cut_short", "\xF0\0\0", 1 << 20, frame_status::malformed,
                   "shorter than the 5-byte", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CollectorFrameHeader, RefusesBeforeTheBodyIsRead) {
  // The first five bytes and the Content-Length decide: the collector checks
  // them before it reads or allocates the rest.
  std::string reason;
  uint32_t declared = 0;
  const auto* header = reinterpret_cast<const uint8_t*>("\xF0\x04\0\0\0");
  EXPECT_EQ(check_frame_header(header, 300000, 64u << 20, &declared, &reason), frame_status::ok);
  EXPECT_EQ(declared, 64u << 20);
  EXPECT_EQ(check_frame_header(header, 300000, (64u << 20) - 1, &declared, &reason),
            frame_status::too_large);
  // A 64 MiB log of zeros compresses to about 290 KiB; 1,000 bytes cannot
  // stand for it, and are refused before anything is allocated.
  EXPECT_EQ(check_frame_header(header, 1000, 64u << 20, &declared, &reason),
            frame_status::malformed);
  const auto* small = reinterpret_cast<const uint8_t*>("\xF0\0\0\0\x10");
  // 16 bytes of log: at most 5 + 16 + 1 + 67 bytes of frame.
  EXPECT_EQ(check_frame_header(small, 89, 1 << 20, &declared, &reason), frame_status::ok);
  EXPECT_EQ(check_frame_header(small, 90, 1 << 20, &declared, &reason), frame_status::malformed);
}

}  // namespace
