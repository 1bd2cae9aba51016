#include "shipping/upload_frame.h"

#include <lzo/lzo1x.h>

#include <memory>
#include <new>

namespace {

constexpr uint32_t header_size = protocol::frame_header_size;

}  // namespace

platform::error_code frame_for_upload(const void* source, uint32_t n, void* destination,
                                      uint32_t* capacity) {
  if (capacity == nullptr) return platform::ERROR_NOT_ENOUGH_MEMORY;
  // A wrapped 32-bit sum would let the compressor write far beyond the buffer.
  if (*capacity < frame_capacity(n)) return platform::ERROR_INSUFFICIENT_BUFFER;
  if (lzo_init() != LZO_E_OK) return platform::ERROR_INVALID_FUNCTION;

  // The dictionary holds one pointer per entry, so its size follows the
  // build's pointer width.
  std::unique_ptr<unsigned char[]> work(new (std::nothrow) unsigned char[LZO1X_1_MEM_COMPRESS]);
  if (work == nullptr || source == nullptr || destination == nullptr) {
    return platform::ERROR_NOT_ENOUGH_MEMORY;
  }

  auto* out = static_cast<unsigned char*>(destination);
  out[0] = protocol::frame_marker;
  out[1] = static_cast<unsigned char>(n >> 24);
  out[2] = static_cast<unsigned char>(n >> 16);
  out[3] = static_cast<unsigned char>(n >> 8);
  out[4] = static_cast<unsigned char>(n);

  lzo_uint stream_length = *capacity - header_size;
  int result = lzo1x_1_compress(static_cast<const unsigned char*>(source), n, out + header_size,
                                &stream_length, work.get());
  if (result != LZO_E_OK) return platform::ERROR_INVALID_DATA;

  *capacity = static_cast<uint32_t>(stream_length + header_size);
  return platform::ERROR_SUCCESS;
}
