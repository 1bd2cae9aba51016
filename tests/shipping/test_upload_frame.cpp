#include <gtest/gtest.h>
#include <lzo/lzo1x.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "shipping/upload_frame.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr uint8_t guard = 0xA5;
constexpr size_t guard_size = 64;
constexpr uint32_t near_overflow = 4042322094u;  // the first n whose rule needs 33 bits

bytes text(size_t size) {
  const std::string line = "2024-05-01 12:00:00 STUB:stub:Cleaning up the run log\r\n";
  bytes out;
  while (out.size() < size) out.push_back(static_cast<uint8_t>(line[out.size() % line.size()]));
  return out;
}

bytes random_bytes(size_t size) {
  std::mt19937 generator(20240501);
  bytes out(size);
  for (uint8_t& b : out) b = static_cast<uint8_t>(generator());
  return out;
}

uint32_t rule(uint32_t n) { return n + n / 16 + 72; }

struct frame_case {
  const char* name;
  bytes input;
  uint32_t capacity;
  uint32_t expected;
  bytes frame = {};  // the exact frame expected, when the case fixes it
  // For the cases that never read the input: the length passed, in place of
  // the input's own.
  uint32_t claimed_length = 0;
  bool null_source = false;
  bool null_destination = false;
  bool incompressible = false;
};

void PrintTo(const frame_case& c, std::ostream* out) { *out << c.name; }

class UploadFrame : public ::testing::TestWithParam<frame_case> {};

TEST_P(UploadFrame, BuildsTheFrameOrRefusesWithoutWriting) {
  const frame_case& c = GetParam();
  uint32_t n = c.claimed_length != 0 ? c.claimed_length : static_cast<uint32_t>(c.input.size());
  bytes out(size_t{c.capacity} + guard_size, guard);
  uint32_t capacity = c.capacity;

  // An empty vector may have no storage at all; an empty log still has a buffer.
  static const uint8_t no_bytes = 0;
  const void* source = c.null_source ? nullptr : c.input.empty() ? &no_bytes : c.input.data();
  uint32_t result =
      frame_for_upload(source, n, c.null_destination ? nullptr : out.data(), &capacity);
  ASSERT_EQ(result, c.expected);

  if (result != 0) {
    EXPECT_EQ(capacity, c.capacity);
    EXPECT_EQ(out, bytes(out.size(), guard)) << "a refused frame wrote into the buffer";
    return;
  }
  ASSERT_LE(capacity, rule(n));
  for (size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(out[i], guard) << "written at " << i;
  bytes frame(out.begin(), out.begin() + capacity);
  if (!c.frame.empty()) {
    EXPECT_EQ(frame, c.frame);
  }
  EXPECT_EQ(bytes(frame.begin(), frame.begin() + 5),
            (bytes{0xF0, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)}));
  if (c.incompressible) {
    EXPECT_GT(capacity, n + 5);
  }

  bytes restored(n + 1);
  lzo_uint restored_length = restored.size();
  ASSERT_EQ(lzo1x_decompress_safe(frame.data() + 5, frame.size() - 5, restored.data(),
                                  &restored_length, nullptr),
            LZO_E_OK);
  restored.resize(restored_length);
  EXPECT_EQ(restored, c.input);
}

INSTANTIATE_TEST_SUITE_P(
    shipping, UploadFrame,
    ::testing::Values(
        frame_case{"empty", {}, 72, 0, {0xF0, 0, 0, 0, 0, 0x11, 0, 0}},
        frame_case{"abc", {'a', 'b', 'c'}, rule(3), 0,
                   {0xF0, 0, 0, 0, 3, 0x14, 'a', 'b', 'c', 0x11, 0, 0}},
        frame_case{"exact_capacity_15", text(15), 87, 0},
        frame_case{"capacity_short_15", text(15), 86, 122},
        frame_case{"exact_capacity_16", text(16), 89, 0},
        frame_case{"capacity_short_16", text(16), 88, 122},
        frame_case{"length_258", text(258), rule(258), 0},
        frame_case{"length_65536", text(65536), rule(65536), 0},
        frame_case{"text", text(100000), rule(100000), 0},
        frame_case{"random", random_bytes(100000), rule(100000), 0, {}, 0, false, false, true},
        frame_case{"four_mebibytes", random_bytes(4 << 20), rule(4 << 20), 0, {}, 0, false, false,
                   true},
        frame_case{"null_source", text(16), 89, 8, {}, 0, true},
        frame_case{"null_destination", text(16), 89, 8, {}, 0, false, true},
        // The 32-bit sum would wrap to a few bytes and let the compressor run
        // over the buffer.
        frame_case{"rule_overflows_32_bits", text(16), 100, 122, {}, near_overflow}),
    [](const ::testing::TestParamInfo<frame_case>& info) { return std::string(info.param.name); });

}  // namespace
