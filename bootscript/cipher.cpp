/*
 * Applies the key a word at a time, building each word from single bytes so that neither the
 * host's byte order nor the buffer's alignment matters.
 */
#include "bootscript/cipher.h"

#include <cstring>

namespace {

uint32_t load_le(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void store_le(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

}  // namespace

void xor_crypt(void* buffer, uint32_t length) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  uint32_t words = length / 4, tail = length % 4;
  // Whole words need not be aligned.
  for (uint32_t i = 0; i < words; ++i)
    store_le(bytes + 4 * i, load_le(bytes + 4 * i) ^ cipher_key[i % 4]);
  // The tail goes on where the words stopped: with length 22, bytes 20 and 21 take the two low
  // bytes of cipher_key[1], key bytes 4 and 5.
  uint32_t key_word = cipher_key[words % 4];
  for (uint32_t j = 0; j < tail; ++j)
    bytes[4 * words + j] ^= static_cast<unsigned char>(key_word >> (8 * j));
}
