// Log texts are kept as LZO1X streams, the form in which the launcher
// sends them, and expanded only to be shown.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The LZO1X-1 stream of `text`; false when memory runs out, or for a text
// longer than any log (4 GiB).
bool compress_text(std::string_view text, std::string* stream);

// Expands a stream known to give exactly `size` bytes; false for a stream
// that does not (a damaged store) or when memory runs out.
bool expand_text(std::string_view stream, uint64_t size, std::string* text);

// The largest piece of a compressed text that a store keeps in one value:
// well under SQLite's value limit (10^9 bytes by default) and PostgreSQL's
// (1 GB), so that a text of any size is kept.
inline constexpr size_t stored_part_size = 16u << 20;
