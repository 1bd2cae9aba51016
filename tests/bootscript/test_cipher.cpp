#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bootscript/cipher.h"

namespace {

uint8_t key_byte(uint32_t k) { return static_cast<uint8_t>(cipher_key[(k % 16) / 4] >> (8 * (k % 4))); }

std::vector<uint8_t> sample(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
  return bytes;
}

class CipherLength : public ::testing::TestWithParam<uint32_t> {};

// Byte p is XORed with key byte p mod 16, whatever the length's remainder
// by 4 and 16; applying the cipher twice gives the input back.
TEST_P(CipherLength, XorsEachByteWithKeyBytePositionModSixteen) {
  uint32_t n = GetParam();
  std::vector<uint8_t> plain = sample(n), buffer = plain;
  // One byte of slack, so a write past the end would show.
  buffer.push_back(0xA5);
  xor_crypt(buffer.data(), n);
  for (uint32_t p = 0; p < n; ++p) ASSERT_EQ(buffer[p], plain[p] ^ key_byte(p)) << "byte " << p;
  EXPECT_EQ(buffer[n], 0xA5);
  xor_crypt(buffer.data(), n);
  buffer.pop_back();
  EXPECT_EQ(buffer, plain);
}

INSTANTIATE_TEST_SUITE_P(Lengths, CipherLength,
                         ::testing::Values(0u, 1u, 2u, 3u, 16u, 17u, 20u, 4059u));

TEST(Cipher, LastTailBytesOf4059UseKeyBytesEightToTen) {
  std::vector<uint8_t> zero(4059, 0);
  xor_crypt(zero.data(), 4059);
  EXPECT_EQ(zero[4056], key_byte(8));
  EXPECT_EQ(zero[4057], key_byte(9));
  EXPECT_EQ(zero[4058], key_byte(10));
}

TEST(Cipher, UnalignedBufferIsHandled) {
  std::vector<uint8_t> storage(40, 0);
  xor_crypt(storage.data() + 1, 21);
  EXPECT_EQ(storage[0], 0);
  for (uint32_t p = 0; p < 21; ++p) EXPECT_EQ(storage[1 + p], key_byte(p));
  EXPECT_EQ(storage[22], 0);
}

// Each call starts at key position 0: two calls match one call only when the
// first call's length is a multiple of 16.
TEST(Cipher, SplitCallsRestartTheKey) {
  const uint32_t n = 100;
  std::vector<uint8_t> whole = sample(n);
  xor_crypt(whole.data(), n);
  for (uint32_t split : {16u, 32u, 5u, 18u}) {
    std::vector<uint8_t> parts = sample(n);
    xor_crypt(parts.data(), split);
    xor_crypt(parts.data() + split, n - split);
    bool key_periodic = true;  // key byte k equals key byte k + split for every k
    for (uint32_t k = 0; k < 16; ++k) key_periodic &= key_byte(k) == key_byte(k + split);
    if (split % 16 == 0 || key_periodic)
      EXPECT_EQ(parts, whole) << "split " << split;
    else
      EXPECT_NE(parts, whole) << "split " << split;
  }
}

}  // namespace
