#include "shipping/log_sweep.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "platform/file.h"
#include "platform/unix_time.h"
#include "platform/utf.h"
#include "runlog/pending_log.h"
#include "runlog/run_log.h"
#include "shipping/collection_request.h"
#include "shipping/delivery_backoff.h"
#include "shipping/failure_reason.h"
#include "shipping/upload_frame.h"
#include "shipping/upload_settings.h"

namespace {

// Of a log larger than the bound, the head and the tail that are sent, each
// this long; the line between them takes less than the 128 bytes left.
constexpr uint32_t excerpt_part = LOG_SEND_BOUND / 2 - 64;

std::unique_ptr<char[]> allocate(uint64_t size) {
  return std::unique_ptr<char[]>(new (std::nothrow) char[size > 0 ? size : 1]);
}

// `size` bytes from `offset` on; a file that ends sooner (it shrank under
// the read) is a failure, never sent as if it were whole.
platform::error_code read_at(platform::file_handle file, uint64_t offset, char* into,
                             uint32_t size) {
  platform::error_code error = platform::seek_file(file, offset);
  uint32_t read = 0;
  if (error == platform::ERROR_SUCCESS) error = platform::read_file(file, into, size, &read);
  if (error == platform::ERROR_SUCCESS && read != size) error = platform::ERROR_HANDLE_EOF;
  return error;
}

// What is sent of the log: the whole of it, or, for a log larger than the
// bound, its head, a line that says how much was left out, and its tail, so
// that the end of a run (where a crash shows) is never lost. Never more than
// the bound is read.
platform::error_code read_log_text(platform::file_handle file, std::unique_ptr<char[]>* text,
                                   uint32_t* length) {
  uint64_t size = 0;
  platform::error_code error = platform::file_size(file, &size);
  if (error != platform::ERROR_SUCCESS) return error;
  if (size <= LOG_SEND_BOUND) {
    *text = allocate(size);
    if (*text == nullptr) return platform::ERROR_NOT_ENOUGH_MEMORY;
    *length = static_cast<uint32_t>(size);
    return read_at(file, 0, text->get(), *length);
  }
  char line[128];
  int n = std::snprintf(line, sizeof line,
                        "\r\n[%llu bytes of this log of %llu bytes left out here]\r\n",
                        static_cast<unsigned long long>(size - 2 * uint64_t{excerpt_part}),
                        static_cast<unsigned long long>(size));
  if (n < 0 || static_cast<size_t>(n) >= sizeof line) return platform::ERROR_INSUFFICIENT_BUFFER;
  *length = 2 * excerpt_part + static_cast<uint32_t>(n);
  *text = allocate(*length);
  if (*text == nullptr) return platform::ERROR_NOT_ENOUGH_MEMORY;
  char* at = text->get();
  error = read_at(file, 0, at, excerpt_part);
  std::memcpy(at + excerpt_part, line, static_cast<size_t>(n));
  if (error == platform::ERROR_SUCCESS)
    error = read_at(file, size - excerpt_part, at + excerpt_part + n, excerpt_part);
  return error;
}

// The product that the header of a log's text names, as the run wrote it;
// empty when its head has no such line.
std::string_view header_product(const char* text, uint32_t length) {
  constexpr std::string_view line = "META:stub:product = ";
  // The header is among the first lines of a run's log.
  const std::string_view head(text, std::min<uint32_t>(length, 4096));
  for (size_t at = 0; at < head.size();) {
    const size_t end = std::min(head.find('\n', at), head.size());
    std::string_view current = head.substr(at, end - at);
    if (current.starts_with(line)) {
      current.remove_prefix(line.size());
      if (current.ends_with('\r')) current.remove_suffix(1);
      return current;
    }
    at = end + 1;
  }
  return {};
}

// Reads, frames and posts the open log `file`, whose name in the log
// directory is `name`, to `upload`'s destination, telling of `logs_dropped`
// logs: 0 when the server took it. `*answer` receives the answer's head.
platform::error_code upload_log(platform::file_handle file, const char16_t* name,
                                const sweep_settings& settings,
                                const shipping::upload_settings& upload,
                                shipping::http_transport& transport, uint32_t logs_dropped,
                                shipping::http_answer* answer) {
  std::unique_ptr<char[]> text;
  uint32_t length = 0;
  platform::error_code error = read_log_text(file, &text, &length);
  if (error != platform::ERROR_SUCCESS) return error;
  // Within 32 bits: the text is at most the bound.
  auto frame_length = static_cast<uint32_t>(frame_capacity(length));
  std::unique_ptr<char[]> frame = allocate(frame_length);
  if (frame == nullptr) return platform::ERROR_NOT_ENOUGH_MEMORY;
  error = frame_for_upload(text.get(), length, frame.get(), &frame_length);
  const std::string product(header_product(text.get(), length));
  text.reset();
  if (error != platform::ERROR_SUCCESS) return error;
  // Every pending log has a run's name, which says which run it is.
  char run_name[platform::MAX_PATH_UNITS];
  if (platform::wide_to_utf8(name, run_name, sizeof run_name) == 0)
    return platform::ERROR_BAD_PATHNAME;
  const shipping::product_key key{.key = upload.upload_key, .product = product};
  return post_log_data(transport, upload.to, settings.url, run_name, frame.get(), frame_length,
                       logs_dropped, answer, upload.upload_key.empty() ? nullptr : &key);
}

}  // namespace

platform::error_code sweep_logs(const sweep_settings& settings, shipping::http_transport& transport,
                                const queue_bounds& bounds, const char16_t* own_crash_log) {
  const int64_t now = platform::unix_seconds_now();
  remove_stale_unnamed_logs(settings.folder, now);
  const uint32_t pruned = prune_pending_logs(settings.folder, bounds, now);
  shipping::delivery_backoff backoff(settings.folder);
  backoff.add_dropped(pruned);
  // A server that cannot be reached, or asks to wait, costs one failed
  // request, not one per pending log: the rest wait for a later sweep.
  bool waiting = false;
  shipping::upload_settings upload;
  std::string problem;
  const bool usable =
      read_upload_settings(settings.host, settings.pin, settings.upload_key, &upload, &problem);
  return for_each_pending_log(settings.folder, [&](const char16_t* name) {
    if (!settings.retention.upload) {
      if (!settings.retention.keep) discard_pending_log(settings.folder, name);
      return;
    }
    if (waiting || !backoff.may_offer(name, own_crash_log)) return;
    if (!usable) {
      waiting = backoff.failed(shipping::ERROR_INTERNET_INVALID_URL, {}, problem);
      return;
    }
    held_log log;
    if (log.take(settings.folder, name) != platform::ERROR_SUCCESS) return;
    shipping::http_answer answer;
    platform::error_code result =
        upload_log(log.file(), name, settings, upload, transport, backoff.dropped(), &answer);
    if (result != platform::ERROR_SUCCESS) {
      waiting =
          backoff.failed(result, answer, shipping::failure_reason(result, answer, upload.to.tls));
      return;
    }
    backoff.delivered();
    // Deleted only once a collector has it, or has refused it for good.
    if (!settings.retention.keep) log.delivered();
  });
}
