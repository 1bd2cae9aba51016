/*
 * Computes a SHA-256 digest in one call, over a message that lies whole in memory. sha256_digest
 * sets eight starting words and has compress fold each 64-byte block into them in order, so a
 * block's result depends on those before it. The padded tail is built in a local buffer and takes
 * the same path, after which the words are written out as raw bytes, which sha256_hex spells in
 * hex. Nothing is kept between calls.
 */
#include "shipping/sha256.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace shipping {
namespace {

// The first 32 bits of the fractional parts of the cube roots of the first
// 64 primes.
constexpr uint32_t round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

// n must be 1 to 31: at 0 the left shift would be by 32, which is undefined.
constexpr uint32_t rotate_right(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

using state = std::array<uint32_t, 8>;

// One 64-byte block into the hash (FIPS 180-4, 6.2.2).
void compress(state& hash, const unsigned char* block) {
  uint32_t w[64];
  for (int t = 0; t < 16; ++t) {
    // Each byte is widened before its shift: as a plain int, 0x80 or more shifted by 24 would not
    // fit.
    w[t] = uint32_t{block[4 * t]} << 24 | uint32_t{block[4 * t + 1]} << 16 |
           uint32_t{block[4 * t + 2]} << 8 | uint32_t{block[4 * t + 3]};
  }
  for (int t = 16; t < 64; ++t) {
    uint32_t s0 = rotate_right(w[t - 15], 7) ^ rotate_right(w[t - 15], 18) ^ (w[t - 15] >> 3);
    uint32_t s1 = rotate_right(w[t - 2], 17) ^ rotate_right(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  state v = hash;  // the working variables a to h
  for (int t = 0; t < 64; ++t) {
    // The bindings name a copy of v, so the assignment below reads only the old values.
    auto [a, b, c, d, e, f, g, h] = v;
    uint32_t t1 = h + (rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25)) +
                  ((e & f) ^ (~e & g)) + round_constants[t] + w[t];
    uint32_t t2 = (rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22)) +
                  ((a & b) ^ (a & c) ^ (b & c));
    v = {t1 + t2, a, b, c, d + t1, e, f, g};
  }
  for (size_t i = 0; i < hash.size(); ++i) hash[i] += v[i];
}

}  // namespace

std::string sha256_digest(const void* data, size_t length) {
  state hash = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  const auto* bytes = static_cast<const unsigned char*>(data);
  size_t whole = length - length % 64;
  for (size_t at = 0; at < whole; at += 64) compress(hash, bytes + at);
  // The padding: the rest, a 1 bit, zeros, and the length in bits as 64
  // bits big-endian, in one block or two.
  unsigned char last[128] = {};
  size_t rest = length - whole;
  // An empty message may come with a null pointer, which memcpy must not be given.
  if (rest > 0) std::memcpy(last, bytes + whole, rest);
  last[rest] = 0x80;
  // The 1 bit takes a byte and the length eight: a rest of 55 fills one block exactly, 56 needs a
  // second.
  size_t blocks = rest < 56 ? 1 : 2;
  uint64_t bits = static_cast<uint64_t>(length) * 8;
  for (int i = 0; i < 8; ++i) {
    // The lowest byte goes last: 3 bytes of input are 24 bits, so last[63] is 24.
    last[blocks * 64 - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  }
  for (size_t block = 0; block < blocks; ++block) compress(hash, last + 64 * block);

  std::string out;
  for (uint32_t word : hash) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(word >> shift);
  }
  return out;
}

std::string sha256_hex(const void* data, size_t length) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (char byte : sha256_digest(data, length)) {
    out += hex[(static_cast<unsigned char>(byte) >> 4) & 15];
    out += hex[static_cast<unsigned char>(byte) & 15];
  }
  return out;
}

}  // namespace shipping
