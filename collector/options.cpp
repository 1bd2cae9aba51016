#include "collector/options.h"

#include <string_view>

#include "collector/number_text.h"

uint64_t largest_frame(uint32_t log_size) {
  return 5 + uint64_t{log_size} + log_size / 16 + 67;
}

uint64_t largest_log(uint64_t frame_length) {
  return frame_length < 5 ? 0 : (frame_length - 5) * 256 + 1024;
}

namespace {

// A byte count: decimal digits with an optional K, M or G (binary) suffix.
bool parse_size(std::string_view text, uint64_t limit, uint64_t* out) {
  uint64_t scale = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K': case 'k': scale = uint64_t{1} << 10; break;
      case 'M': case 'm': scale = uint64_t{1} << 20; break;
      case 'G': case 'g': scale = uint64_t{1} << 30; break;
      default: break;
    }
    if (scale != 1) text.remove_suffix(1);
  }
  uint64_t value = 0;
  if (!parse_whole_number(text, &value) || value > limit / scale) return false;
  *out = value * scale;
  return true;
}

bool parse_listen(std::string_view text, std::string* host_out, int* port_out) {
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = text.substr(0, colon), port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.empty() || port.empty()) return false;
  int value = 0;
  if (!parse_whole_number(port, &value) || value < 0 || value > 65535) return false;
  *host_out = std::string(host);
  *port_out = value;
  return true;
}

// The upload path is matched literally: it must be an absolute path of
// printable characters, without a query or a fragment.
bool valid_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  for (char c : path) {
    if (c <= ' ' || c > '~' || c == '?' || c == '#') return false;
  }
  return true;
}

}  // namespace

bool parse_options(int argc, const char* const* argv, collector_options* options,
                   std::string* error) {
  bool body_given = false, hard_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      options->help = true;
      continue;
    }
    std::string_view name = arg, value;
    bool has_value = false;
    if (size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    if (name != "--listen" && name != "--view-listen" && name != "--path" && name != "--db" &&
        name != "--max-body" && name != "--max-log-size" && name != "--hard-log-limit" &&
        name != "--retain-days" && name != "--max-connections" &&
        name != "--max-connections-per-address") {
      *error = "unknown option: " + std::string(arg);
      return false;
    }
    if (!has_value) {
      if (i + 1 >= argc) {
        *error = "option " + std::string(name) + " needs a value";
        return false;
      }
      value = argv[++i];
    }
    uint64_t size = 0;
    if (name == "--listen" || name == "--view-listen") {
      bool view = name == "--view-listen";
      if (!parse_listen(value, view ? &options->view_host : &options->listen_host,
                        view ? &options->view_port : &options->listen_port)) {
        *error = std::string(name) + " takes ADDRESS:PORT (port 0 to 65535), not \"" +
                 std::string(value) + "\"";
        return false;
      }
    } else if (name == "--max-connections" || name == "--max-connections-per-address") {
      unsigned count = 0;
      if (!parse_whole_number(value, &count) || count < 1 || count > 100000) {
        *error = std::string(name) + " takes a number from 1 to 100000";
        return false;
      }
      (name == "--max-connections" ? options->max_connections : options->max_per_address) = count;
    } else if (name == "--path") {
      if (!valid_path(value)) {
        *error = "--path takes an absolute path of printable characters without '?' or '#'";
        return false;
      }
      options->upload_path = std::string(value);
    } else if (name == "--db") {
      if (value.empty()) {
        *error = "--db needs a file name or a postgresql:// URI";
        return false;
      }
      options->db_path = std::string(value);
    } else if (name == "--max-log-size") {
      // The frame carries the size in 32 bits.
      if (!parse_size(value, UINT32_MAX, &size)) {
        *error = "--max-log-size takes a byte count up to 4294967295 (suffix K, M or G allowed)";
        return false;
      }
      options->max_log_size = static_cast<uint32_t>(size);
    } else if (name == "--retain-days") {
      if (!parse_whole_number(value, &options->retain_days) || options->retain_days < 1 ||
          options->retain_days > 100000) {
        *error = "--retain-days takes a number of days from 1 to 100000";
        return false;
      }
    } else if (name == "--hard-log-limit") {
      if (!parse_size(value, UINT32_MAX, &size)) {
        *error = "--hard-log-limit takes a byte count up to 4294967295 (suffix K, M or G allowed)";
        return false;
      }
      options->hard_log_limit = static_cast<uint32_t>(size);
      hard_given = true;
    } else {
      // The smallest frame, an empty log's, has 8 bytes.
      if (!parse_size(value, uint64_t{1} << 40, &size) || size < 8) {
        *error = "--max-body takes a byte count of at least 8 (suffix K, M or G allowed)";
        return false;
      }
      options->max_body = size;
      body_given = true;
    }
  }
  if (options->max_log_size > options->hard_log_limit) {
    if (hard_given) {
      *error = "--max-log-size is over --hard-log-limit";
      return false;
    }
    options->hard_log_limit = options->max_log_size;
  }
  if (!body_given) options->max_body = largest_frame(options->hard_log_limit);
  return true;
}

std::string usage_text() {
  return "usage: collector [--listen ADDRESS:PORT] [--view-listen ADDRESS:PORT]\n"
         "                 [--path PATH] [--db FILE|URI] [--max-body BYTES] [--max-log-size BYTES]\n"
         "                 [--hard-log-limit BYTES] [--retain-days DAYS]\n"
         "                 [--max-connections N] [--max-connections-per-address N]\n"
         "Receives the launcher's log uploads (POST PATH) into a database (an SQLite\n"
         "file, or PostgreSQL) and shows them on a web page, at the same address or\n"
         "at --view-listen.\n"
         "  --listen        address and port to serve on (default 127.0.0.1:8080;\n"
         "                  port 0 picks a free one)\n"
         "  --view-listen   serve the web view and /api/ there instead, and only\n"
         "                  uploads at --listen\n"
         "  --path          the upload path (default /log/v5/)\n"
         "  --db            the SQLite file (default collector.db), created if missing,\n"
         "                  or a PostgreSQL database: postgresql://... or postgres://...\n"
         "  --max-body      the largest request body accepted (default: the largest\n"
         "                  frame of a log at --hard-log-limit)\n"
         "  --max-log-size  the largest log kept whole (default 64M); a larger one is\n"
         "                  kept as its head and tail within this size\n"
         "  --hard-log-limit  the largest log that an upload may declare (default 256M,\n"
         "                  or --max-log-size when that is larger)\n"
         "  --retain-days   delete the logs of runs older than this many days, hourly;\n"
         "                  the counts of the dashboard keep them (default: keep all)\n"
         "  --max-connections  connections open at once on each address (default 1024)\n"
         "  --max-connections-per-address  of those, from one client (default 128)\n";
}
