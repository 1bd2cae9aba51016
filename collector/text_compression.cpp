/*
 * Packs text with LZO1X-1 and unpacks it; both functions answer false when memory runs out or LZO
 * reports an error. The stream does not record the text's length, so the caller has to keep it and
 * pass it to expand_text.
 */
#include "collector/text_compression.h"

#include <lzo/lzo1x.h>

#include <memory>
#include <new>

bool compress_text(std::string_view text, std::string* stream) {
  try {
    auto work = std::make_unique<unsigned char[]>(LZO1X_1_MEM_COMPRESS);
    // Room for LZO's worst case, data that does not compress, since the compressor does not check
    // the space: 1600 bytes get 1767.
    stream->resize(text.size() + text.size() / 16 + 67);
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

bool expand_text(std::string_view stream, uint64_t size, std::string* text) {
  try {
    text->assign(size, '\0');
  } catch (const std::bad_alloc&) {
    return false;
  }
  lzo_uint produced = size;
  int result = lzo1x_decompress_safe(reinterpret_cast<const unsigned char*>(stream.data()),
                                     stream.size(), reinterpret_cast<unsigned char*>(text->data()),
                                     &produced, nullptr);
  // A stream that yields fewer bytes than `size` is refused as well.
  if (result == LZO_E_OK && produced == size) return true;
  text->clear();
  return false;
}
