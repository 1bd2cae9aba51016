/*
 * Packs a text into separately compressed blocks and expands a single stream again.
 * compress_blocks cuts the text and hands each piece to compress_text. expand_text needs the exact
 * length of the piece, which the stream does not carry and block_length works out. Running out of
 * memory is reported as false, not thrown.
 */
#include "collector/intake/text_compression.h"

#include <lzo/lzo1x.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "protocol/log_protocol.h"

bool compress_text(std::string_view text, std::string* stream) {
  // Every text kept is a log that a frame's 32-bit size can declare.
  if (text.size() > UINT32_MAX) return false;
  try {
    auto work = std::make_unique<unsigned char[]>(LZO1X_1_MEM_COMPRESS);
    // lzo1x_1_compress does not check the room in its output, so the buffer needs the worst-case
    // size before the call.
    stream->resize(protocol::compressed_bound(static_cast<uint32_t>(text.size())));
    lzo_uint length = 0;
    if (lzo1x_1_compress(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                         reinterpret_cast<unsigned char*>(stream->data()), &length,
                         work.get()) != LZO_E_OK) {
      return false;
    }
    stream->resize(length);
    stream->shrink_to_fit();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool compress_blocks(std::string_view text, std::vector<std::string>* blocks) {
  try {
    blocks->clear();
    // The test for 0 gives an empty text one block too. A text of 600 KiB gives blocks at 0, 256
    // and 512 KiB, the last of 88 KiB.
    for (size_t at = 0; at == 0 || at < text.size(); at += text_block_size) {
      blocks->emplace_back();
      if (!compress_text(text.substr(at, text_block_size), &blocks->back())) return false;
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

uint64_t stored_bytes(const std::vector<std::string>& blocks) {
  uint64_t total = 0;
  for (const std::string& block : blocks) total += block.size();
  return total;
}

uint64_t block_length(uint64_t size, uint64_t block_size, int64_t block) {
  if (block < 0 || block_size == 0) return 0;
  uint64_t start = static_cast<uint64_t>(block) * block_size;
  return start >= size ? 0 : std::min(block_size, size - start);
}

bool expand_text(std::string_view stream, uint64_t size, std::string* text) {
  try {
    text->assign(size, '\0');
  } catch (const std::bad_alloc&) {
    return false;
  }
  // `produced` goes in as the room in `text` and comes out as the bytes written, so the comparison
  // below catches a stream that ends early.
  lzo_uint produced = size;
  int result = lzo1x_decompress_safe(reinterpret_cast<const unsigned char*>(stream.data()),
                                     stream.size(), reinterpret_cast<unsigned char*>(text->data()),
                                     &produced, nullptr);
  if (result == LZO_E_OK && produced == size) return true;
  text->clear();
  return false;
}
