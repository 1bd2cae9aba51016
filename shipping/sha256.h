// SHA-256 (FIPS 180-4), for the collector's mark of a stored log, which names
// the digest of the frame it received, and for a pinned public key. The
// launcher's own: shipping links no cryptographic library.
#pragma once
#include <cstddef>
#include <string>

namespace shipping {

// The digest of `length` bytes at `data`: its 32 bytes, and as 64
// lower-case hex digits.
std::string sha256_digest(const void* data, size_t length);
std::string sha256_hex(const void* data, size_t length);

}  // namespace shipping
