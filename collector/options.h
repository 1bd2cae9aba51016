// The collector's command line.
#pragma once
#include <cstdint>
#include <string>

struct collector_options {
  std::string listen_host = "127.0.0.1";
  int listen_port = 8080;  // 0: any free port, reported at start
  // The web view's own address; with no host, it is served with the uploads.
  std::string view_host;
  int view_port = 0;
  unsigned max_connections = 1024;  // open at once, on each listener
  unsigned max_per_address = 128;   // of those, from one client address
  std::string upload_path = "/log/v5/";
  std::string db_path = "collector.db";
  uint32_t max_log_size = 64u << 20;     // the largest log kept whole; over it head and tail
  uint32_t hard_log_limit = 256u << 20;  // the largest log that a frame may declare
  uint64_t max_body = 0;              // the largest request body; 0 before parsing
  int retain_days = 0;                // runs older than this many days are deleted; 0: never
  bool help = false;
};

// The largest frame that the launcher's compressor can make for a log of
// `log_size` bytes: the header, the log, and LZO1X-1's worst-case growth.
uint64_t largest_frame(uint32_t log_size);

// The largest log that a frame of `frame_length` bytes can unpack to: an
// LZO1X stream gives at most 255 bytes for each of its bytes (a match whose
// length runs on in zero bytes), after a short start.
uint64_t largest_log(uint64_t frame_length);

// Fills `options` from the arguments (argv[0] is the program). On a bad
// argument returns false with a one-line reason in `error`. Without
// --max-body the body limit is the largest frame of a log at the hard limit.
bool parse_options(int argc, const char* const* argv, collector_options* options,
                   std::string* error);

std::string usage_text();
