#include "collector/intake/received_log.h"

#include <algorithm>

#include "collector/intake/text_compression.h"
#include "collector/text/content_hash.h"

namespace {

// Replaces a text over the bound by its head, a line that says what was
// left out, and its tail, cut at line ends where there is one.
std::string head_and_tail(std::string_view text, uint64_t max_log_size, uint64_t* left_out) {
  std::string line = "COLLECTOR: of the " + std::to_string(text.size()) +
                     " bytes sent, the collector left out here: ";
  // The count has at most as many digits as the size.
  uint64_t room = max_log_size > line.size() + 24 ? max_log_size - line.size() - 24 : 0;
  uint64_t head = std::min(kept_head_size(max_log_size), room);
  uint64_t tail = room - head;
  if (size_t feed = head > 0 ? text.rfind('\n', head - 1) : std::string_view::npos;
      feed != std::string_view::npos) {
    head = feed + 1;
  }
  size_t tail_start = text.size() - tail;
  if (size_t feed = text.find('\n', tail_start);
      tail_start > 0 && text[tail_start - 1] != '\n' && feed != std::string_view::npos) {
    tail_start = feed + 1;
  }
  *left_out = tail_start - head;
  std::string out;
  out.reserve(head + line.size() + 24 + (text.size() - tail_start));
  out.append(text.substr(0, head));
  if (head > 0 && text[head - 1] != '\n') out += "\r\n";
  out += line + std::to_string(*left_out) + "\r\n";
  out.append(text.substr(tail_start));
  return out;
}

void read_facts(std::string_view text, received_log* log) {
  log->header = parse_run_header(text);
  log->crash = find_crash(text);
  // The search index grows with a bounded excerpt of each text, never with
  // the text: its head, its traceback or fatal signal's report (the
  // innermost part of a long one) and its tail.
  if (text.size() <= 3 * excerpt_part) {
    log->excerpt = std::string(text);
    return;
  }
  log->excerpt = std::string(text.substr(0, excerpt_part));
  if (log->crash.traceback_end > log->crash.traceback_begin) {
    size_t begin = std::max(log->crash.traceback_begin,
                            log->crash.traceback_end - std::min(log->crash.traceback_end,
                                                                excerpt_part));
    log->excerpt += '\n';
    log->excerpt.append(text.substr(begin, log->crash.traceback_end - begin));
  }
  log->excerpt += '\n';
  log->excerpt.append(text.substr(text.size() - excerpt_part));
}

}  // namespace

uint64_t kept_head_size(uint64_t max_log_size) { return max_log_size / 4; }

bool read_text(std::string text, uint64_t max_log_size, received_log* log) {
  log->size = text.size();
  log->hash = content_hash_hex(text);
  if (log->hash.empty()) return false;
  if (text.size() > max_log_size) {
    text = head_and_tail(text, max_log_size, &log->left_out);
  }
  log->kept = text.size();
  read_facts(text, log);
  return compress_blocks(text, &log->blocks);
}

frame_status receive_frame(std::string frame, log_limits limits, received_log* log,
                           std::string* reason) {
  std::string text;
  frame_status status = decode_frame(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(),
                                     limits.hard_log_limit, &text, reason);
  if (status != frame_status::ok) return status;
  frame = {};  // given up before the text is compressed again, in blocks
  if (!read_text(std::move(text), limits.max_log_size, log)) throw std::bad_alloc();
  return status;
}
