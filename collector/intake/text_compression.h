// Log texts are kept compressed (LZO1X-1, the launcher's own compression)
// in blocks: each `text_block_size` bytes of a text are a stream of their
// own, so that a text is read, shown and sent a block at a time, never
// expanded whole.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The bytes of text in each block but a text's last.
inline constexpr uint32_t text_block_size = 256u << 10;

// The LZO1X-1 stream of `text`; false when memory runs out, or for a text
// longer than any log (4 GiB).
bool compress_text(std::string_view text, std::string* stream);

// The streams of the blocks of `text`, in order; false when memory runs out.
bool compress_blocks(std::string_view text, std::vector<std::string>* blocks);

// The bytes that a text's blocks take.
uint64_t stored_bytes(const std::vector<std::string>& blocks);

// Expands a stream known to give exactly `size` bytes; false for a stream
// that does not (a damaged store) or when memory runs out.
bool expand_text(std::string_view stream, uint64_t size, std::string* text);

// How many bytes of a text of `size` bytes, in blocks of `block_size`,
// block `block` holds (0 past its end).
uint64_t block_length(uint64_t size, uint64_t block_size, int64_t block);
