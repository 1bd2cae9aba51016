// SHA-256 of a byte string, as 64 lower-case hex digits: the identity of a
// stored log, so that the same log uploaded again is recognised.
#pragma once
#include <string>
#include <string_view>

// Empty when the digest cannot be made.
std::string content_hash_hex(std::string_view data);
