/*
 * Builds the text in one growing string: the fixed header, then records until the requested size
 * is reached, then a cut to the exact length. One generator, seeded per call, drives the clock
 * steps, the kinds of record and their values, so adding or dropping a draw changes the text after
 * it. A bound that picks from a table must match that table's length.
 */
#include "run_log_text.h"

#include <cstdio>

namespace {

// xorshift64*: fast, and the same sequence on every machine.
struct random_numbers {
  // Must not be 0: the shifts and XORs would keep it there, and each draw would be 0.
  uint64_t state;
  uint64_t next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 2685821657736338717ull;
  }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
};

const char* const modules[] = {"kestrune.outer_application", "kestrune.net.session",
                               "kestrune.ui.document_view", "kestrune.storage.cache",
                               "kestrune.assets", "kestrune.update.checker"};
// INFO fills three of the six places, so about half of the application's lines carry it.
const char* const levels[] = {"DEBUG", "INFO", "INFO", "INFO", "WARNING", "ERROR"};
const char* const events[] = {
    "opened document %u (%u bytes) from the recent list",
    "request %u to update server answered %u after %u ms",
    "cache hit for asset %u, generation %u, age %u s",
    "retrying connection %u after error %u, attempt %u",
    "rendered page %u of document in %u.%03u s",
    "settings key window.geometry.%u set to %ux%u",
    "thread worker-%u finished job %u with status %u",
    "loaded resource DATA/%u, %u bytes, in %u us",
};
const char* const functions[] = {"main", "run", "dispatch", "_on_timer", "load", "render_page",
                                 "fetch", "__call__"};
const char* const errors[] = {
    "ValueError: invalid literal for int() with base 10: '%u'",
    "KeyError: 'document-%u'",
    "OSError: [Errno %u] Connection refused",
    "TimeoutError: read timed out after %u s",
};

// A format may hold fewer than three %u: snprintf ignores the surplus arguments.
void append_format(std::string* out, const char* format, uint32_t a, uint32_t b = 0,
                   uint32_t c = 0) {
  char line[256];
  int n = std::snprintf(line, sizeof line, format, a, b, c);
  // snprintf returns the length before truncation: for 300, the 255 characters that fit are
  // appended; an error appends nothing.
  if (n > 0) out->append(line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
}

void header(std::string* out) {
  *out +=
      "META:stub:version = 1.2.0.5\r\nMETA:stub:product = Kestrune\r\n"
      "META:stub:major_version = 6\r\nMETA:stub:minor_version = 1\r\n"
      "META:stub:product_type = 1\r\nMETA:stub:suite_mask = 0\r\nMETA:stub:bitness = 64\r\n"
      "STUB:stub:Setting working directory to: /opt/morvell/kestrune\r\n"
      "STUB:stub:Loading boot script resource\r\nSTUB:stub:Decrypting boot script\r\n"
      "STUB:stub:Initializing python interpreter variables\r\n"
      "STUB:stub:Calling Py_Initialize\r\nSTUB:stub:Initializing extensions\r\n"
      "STUB:stub:Modifying attributes of sys module\r\nSTUB:stub:Creating main module\r\n"
      "STUB:stub:Unmarshalling boot script to code object\r\n"
      "STUB:stub:Redirecting stderr to pipe\r\nSTUB:stub:Calling EvalCode\r\n";
}

void traceback(std::string* out, random_numbers* random) {
  *out += "Traceback (most recent call last):\r\n";
  uint32_t depth = 2 + random->below(5);
  for (uint32_t i = 0; i < depth; ++i) {
    const char* module = modules[random->below(6)];
    *out += "  File \"lib.dll/";
    // Turns kestrune.net.session into the path kestrune/net/session.
    for (const char* c = module; *c != 0; ++c) *out += *c == '.' ? '/' : *c;
    append_format(out, ".py\", line %u, in ", 10 + random->below(900));
    *out += functions[random->below(8)];
    *out += "\r\n    ";
    append_format(out, "result = self._handlers[%u](event, timeout=%u)\r\n", random->below(64),
                  random->below(120));
  }
  append_format(out, errors[random->below(4)], random->below(100000));
  *out += "\r\n";
}

}  // namespace

std::string run_log_text(size_t size, uint64_t seed) {
  // The odd multiplier gives distinct seeds distinct states, and the added 1 keeps seed 0 from
  // starting the generator at 0.
  random_numbers random{seed * 0x9E3779B97F4A7C15ull + 1};
  std::string out;
  out.reserve(size + 1024);
  header(&out);
  uint32_t millisecond = 0;
  while (out.size() < size) {
    millisecond += random.below(2000);
    uint32_t pick = random.below(100);
    // Picks 0 and 1 of 100 give a traceback, which carries no stamp, though the clock has already
    // moved on.
    if (pick < 2) {
      traceback(&out, &random);
      continue;
    }
    char stamp[64];
    // 3723004 ms prints as 01:02:03.004; the hour wraps to 00 after 23.
    std::snprintf(stamp, sizeof stamp, "%02u:%02u:%02u.%03u ", millisecond / 3600000 % 24,
                  millisecond / 60000 % 60, millisecond / 1000 % 60, millisecond % 1000);
    out += "APP:";
    out += modules[random.below(6)];
    out += ':';
    out += stamp;
    out += levels[random.below(6)];
    out += ' ';
    append_format(&out, events[random.below(8)], random.below(5000), random.below(600),
                  random.below(1000));
    out += "\r\n";
  }
  // The loop ends at or past size, so this only cuts, even into the header when size is smaller
  // than that.
  out.resize(size);
  return out;
}
