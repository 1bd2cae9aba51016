/*
 * Reads a byte range of a kept text by fetching, through the store's own read_block, only the
 * blocks that overlap it.
 */
#include "collector/store/log_store.h"

#include <algorithm>

#include "collector/intake/text_compression.h"

bool log_store::read_text(const log_row& row, uint64_t begin, uint64_t end, std::string* text) {
  text->clear();
  auto size = static_cast<uint64_t>(row.kept), block_size = static_cast<uint64_t>(row.block_size);
  end = std::min(end, size);
  if (begin >= end) return true;
  if (block_size == 0) return false;
  std::string block;
  for (uint64_t n = begin / block_size; n * block_size < end; ++n) {
    if (!read_block(row, static_cast<int64_t>(n), &block)) return false;
    // With blocks of 100 bytes, the range 150 to 250 takes bytes 50 to 99 of block 1 and 0 to 49
    // of block 2.
    uint64_t from = std::max(begin, n * block_size) - n * block_size;
    text->append(block, from, std::min<uint64_t>(end - n * block_size, block.size()) - from);
  }
  return true;
}
