/*
 * Turns the command line into a collector_options and prints the usage text, both from the single
 * option_table. parse_options() finds each argument's row by name and calls the row's parser,
 * which checks the value and writes it through a shared command_line. Parsers report by string: an
 * empty one means the value was stored, any other is the error to show. Settings that depend on
 * one another are checked or derived only after the last argument, so the options may come in any
 * order.
 */
#include "collector/options.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "collector/text/number_text.h"
#include "protocol/log_protocol.h"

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
    // Only a recognised suffix is cut off; any other last character stays in the text for the
    // number parser to judge.
    if (scale != 1) text.remove_suffix(1);
  }
  uint64_t value = 0;
  // Comparing with limit / scale before multiplying keeps the product within the limit and free of
  // overflow. With a limit of 4294967295, "3G" passes because 4294967295 / 2^30 rounds down to 3,
  // and "4G" is refused.
  if (!parse_whole_number(text, &value) || value > limit / scale) return false;
  *out = value * scale;
  return true;
}

// Splits ADDRESS:PORT without checking that the host is a real address. The outputs are written
// only once everything has passed, so a bad value leaves the earlier host and port in place.
bool parse_listen(std::string_view text, std::string* host_out, int* port_out) {
  // The last colon is the separator, since an IPv6 address has colons of its own: "[::1]:8080"
  // gives the host "[::1]" and the port "8080".
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = text.substr(0, colon), port = text.substr(colon + 1);
  // Brackets are dropped from the stored host. This comes before the test for an empty host, so
  // that "[]:80" is refused too.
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
    // Bytes above 127 are refused whether char is signed or not: as negative values they fall
    // below the space, as positive ones they lie above '~'.
    if (c <= ' ' || c > '~' || c == '?' || c == '#') return false;
  }
  return true;
}

// What the options' parsers fill: the options, and whether those that
// others default from were given.
struct command_line {
  collector_options* options;
  // A default cannot be told from the same value typed by the user, so these flags record what was
  // given: a body limit that was given is not derived again, and a hard limit that was given is
  // not raised.
  bool body_given = false, hard_given = false;
};

// Stores the value of the option `name`, and returns what is wrong with the
// value, or nothing.
using option_parser = std::string (*)(std::string_view name, std::string_view value,
                                      command_line* line);

// One row serves both parsing and the usage text, so a new option needs only a new row. The parser
// is a plain function pointer, which is why the lambdas in the table capture nothing and reach the
// options through command_line.
struct option_entry {
  std::string_view name;
  std::string_view value;  // what the usage line calls its value; empty for a flag
  option_parser parse;
  std::string_view help;  // its lines, the first beside the name
};

std::string listen_address(std::string_view name, std::string_view value, std::string* host,
                           int* port) {
  if (parse_listen(value, host, port)) return {};
  return std::string(name) + " takes ADDRESS:PORT (port 0 to 65535), not \"" +
         std::string(value) + "\"";
}

std::string connection_count(std::string_view name, std::string_view value, unsigned* out) {
  unsigned count = 0;
  if (!parse_whole_number(value, &count) || count < 1 || count > 100000) {
    return std::string(name) + " takes a number from 1 to 100000";
  }
  *out = count;
  return {};
}

// A log's size, which the frame carries in 32 bits.
std::string log_size(std::string_view name, std::string_view value, uint32_t* out) {
  uint64_t size = 0;
  // The limit of UINT32_MAX is what makes the narrowing cast below lossless.
  if (!parse_size(value, UINT32_MAX, &size)) {
    return std::string(name) + " takes a byte count up to 4294967295 (suffix K, M or G allowed)";
  }
  *out = static_cast<uint32_t>(size);
  return {};
}

// The field is a template argument, so each instantiation is an ordinary function that fits
// option_parser.
template <std::string collector_options::*field>
std::string file_name(std::string_view name, std::string_view value, command_line* line) {
  // An empty name must be refused because an empty field means "not given" in the later checks:
  // "--tls-cert=" would otherwise pass for no certificate at all.
  if (value.empty()) return std::string(name) + " needs a file name";
  line->options->*field = std::string(value);
  return {};
}

// Every option, in the order of the usage text.
constexpr option_entry option_table[] = {
    {"--listen", "ADDRESS:PORT",
     [](std::string_view name, std::string_view value, command_line* line) {
       return listen_address(name, value, &line->options->listen_host,
                             &line->options->listen_port);
     },
     "address and port to serve on (default 127.0.0.1:8080;\n"
     "port 0 picks a free one)"},
    {"--view-listen", "ADDRESS:PORT",
     [](std::string_view name, std::string_view value, command_line* line) {
       // A stored host is never empty, since parse_listen() refuses that; main() relies on it,
       // taking an empty view_host to mean one listener for uploads and views.
       return listen_address(name, value, &line->options->view_host, &line->options->view_port);
     },
     "serve the web view and /api/ there instead, and only\n"
     "uploads at --listen"},
    {"--path", "PATH",
     [](std::string_view name, std::string_view value, command_line* line) -> std::string {
       if (!valid_path(value)) {
         return std::string(name) +
                " takes an absolute path of printable characters without '?' or '#'";
       }
       line->options->uploads.path = std::string(value);
       return {};
     },
     "the upload path (default /log/v5/)"},
    {"--db", "FILE|URI",
     [](std::string_view name, std::string_view value, command_line* line) -> std::string {
       if (value.empty()) return std::string(name) + " needs a file name or a postgresql:// URI";
       line->options->db_path = std::string(value);
       return {};
     },
     "the SQLite file (default collector.db), created if missing,\n"
     "or a PostgreSQL database: postgresql://... or postgres://..."},
    {"--max-body", "BYTES",
     [](std::string_view name, std::string_view value, command_line* line) -> std::string {
       // The smallest frame, an empty log's, has 8 bytes.
       uint64_t size = 0;
       // The upper bound is 2^40 bytes, so "1024G" is just accepted.
       if (!parse_size(value, uint64_t{1} << 40, &size) || size < 8) {
         return std::string(name) + " takes a byte count of at least 8 (suffix K, M or G allowed)";
       }
       line->options->uploads.max_body = size;
       line->body_given = true;
       return {};
     },
     "the largest request body accepted (default: the largest\n"
     "frame of a log at --hard-log-limit)"},
    {"--max-log-size", "BYTES",
     [](std::string_view name, std::string_view value, command_line* line) {
       return log_size(name, value, &line->options->uploads.logs.max_log_size);
     },
     "the largest log kept whole (default 64M); a larger one is\n"
     "kept as its head and tail within this size"},
    {"--hard-log-limit", "BYTES",
     [](std::string_view name, std::string_view value, command_line* line) {
       std::string wrong = log_size(name, value, &line->options->uploads.logs.hard_log_limit);
       if (wrong.empty()) line->hard_given = true;
       return wrong;
     },
     "the largest log that an upload may declare (default 256M,\n"
     "or --max-log-size when that is larger)"},
    {"--retain-days", "DAYS",
     [](std::string_view name, std::string_view value, command_line* line) -> std::string {
       int days = 0;
       // Zero is refused here because retain_days uses 0 for "never delete"; leaving the option
       // out is the way to keep everything.
       if (!parse_whole_number(value, &days) || days < 1 || days > 100000) {
         return std::string(name) + " takes a number of days from 1 to 100000";
       }
       line->options->retain_days = days;
       return {};
     },
     "delete the logs of runs older than this many days, hourly;\n"
     "the counts of the dashboard keep them (default: keep all)"},
    {"--tls-cert", "FILE", file_name<&collector_options::tls_certificate>,
     "serve TLS at --listen and --view-listen with this\n"
     "certificate chain (PEM), read again on SIGHUP"},
    {"--tls-key", "FILE", file_name<&collector_options::tls_key>,
     "the certificate's private key (PEM, without a passphrase)"},
    {"--upload-keys", "FILE", file_name<&collector_options::upload_keys_file>,
     "uploads must carry a key of their product: lines of\n"
     "PRODUCT KEY [KEY ...], read again on SIGHUP"},
    {"--view-users", "FILE", file_name<&collector_options::view_users_file>,
     "every page and /api/ path asks for a user of this file\n"
     "(lines of NAME:HASH, crypt(3) yescrypt as /etc/shadow\n"
     "holds it), read again on SIGHUP; needs TLS"},
    {"--view-insecure", "",
     [](std::string_view, std::string_view, command_line* line) -> std::string {
       line->options->view_insecure = true;
       return {};
     },
     "let --view-users ask for passwords over plain HTTP (only\n"
     "behind a TLS proxy of your own, or on a private network)"},
    {"--trusted-proxy", "ADDRESS",
     [](std::string_view name, std::string_view value, command_line* line) -> std::string {
       std::optional<client_address> proxy = parse_address(value);
       if (!proxy) return std::string(name) + " takes an IPv4 or IPv6 address";
       line->options->server.trusted_proxy = std::move(proxy);
       return {};
     },
     "a front proxy: its requests are from the address that\n"
     "ends their X-Forwarded-For, and its connections count\n"
     "only against --max-connections"},
    {"--max-connections", "N",
     [](std::string_view name, std::string_view value, command_line* line) {
       return connection_count(name, value, &line->options->server.max_connections);
     },
     "connections open at once on each address (default 1024)"},
    {"--max-connections-per-prefix", "N",
     [](std::string_view name, std::string_view value, command_line* line) {
       return connection_count(name, value, &line->options->server.max_per_prefix);
     },
     "of those, from one client network (IPv4 /24,\n"
     "IPv6 /64; default 256)"},
    {"--max-connections-per-address", "N",
     [](std::string_view name, std::string_view value, command_line* line) {
       return connection_count(name, value, &line->options->server.max_per_address);
     },
     "of those, from one client address (default 128)"},
};

// The usage line's width, and where each option's help begins.
constexpr size_t usage_width = 80, help_column = 18;

}  // namespace

// Options are written as they are parsed, so after a failure `options` may be partly filled. When
// an option is repeated, the later value wins.
bool parse_options(int argc, const char* const* argv, collector_options* options,
                   std::string* error) {
  command_line line{options};
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Help is not a row of the table, and it does not end the parsing: a bad argument after it
    // still makes the call fail, and main() then prints the error instead of the usage.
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
    const option_entry* entry = std::ranges::find(option_table, name, &option_entry::name);
    if (entry == std::end(option_table)) {
      *error = "unknown option: " + std::string(arg);
      return false;
    }
    // has_value is tested rather than the value's length, so a flag written with a bare '=' at its
    // end is refused as well.
    if (entry->value.empty() && has_value) {
      *error = "option " + std::string(name) + " takes no value";
      return false;
    }
    // "--db=" counts as having a value, an empty one, and goes to the parser to be refused; it
    // does not swallow the next argument. Without '=', the next argument is taken whatever it
    // looks like.
    if (!has_value && !entry->value.empty()) {
      if (i + 1 >= argc) {
        *error = "option " + std::string(name) + " needs a value";
        return false;
      }
      value = argv[++i];
    }
    if (std::string wrong = entry->parse(name, value, &line); !wrong.empty()) {
      *error = std::move(wrong);
      return false;
    }
  }
  log_limits& logs = options->uploads.logs;
  // With --max-log-size 512M alone, the hard limit rises from its default of 256M to 512M. A hard
  // limit that was given is never changed, so the conflict is an error.
  if (logs.max_log_size > logs.hard_log_limit) {
    if (line.hard_given) {
      *error = "--max-log-size is over --hard-log-limit";
      return false;
    }
    logs.hard_log_limit = logs.max_log_size;
  }
  if (options->tls_certificate.empty() != options->tls_key.empty()) {
    *error = "--tls-cert and --tls-key are given together";
    return false;
  }
  // Testing the certificate alone is enough, as the check above has made sure that the key comes
  // with it.
  if (!options->view_users_file.empty() && options->tls_certificate.empty() &&
      !options->view_insecure) {
    *error =
        "--view-users sends passwords, which plain HTTP would show to the network: give "
        "--tls-cert and --tls-key, or --view-insecure behind a TLS proxy of your own";
    return false;
  }
  // This has to follow the adjustment of the hard limit: computed earlier, the body limit would be
  // too small for a log that a raised limit allows.
  if (!line.body_given) options->uploads.max_body = protocol::frame_bound(logs.hard_log_limit);
  return true;
}

std::string usage_text() {
  constexpr std::string_view lead = "usage: collector";
  std::string out(lead);
  size_t column = out.size();
  for (const option_entry& entry : option_table) {
    std::string item = "[";
    item.append(entry.name);
    if (!entry.value.empty()) item.append(" ").append(entry.value);
    item.append("]");
    // The 1 is the space before the item. The lead has 16 characters; --listen's item brings the
    // line to 40 and --view-listen's to 69, and --path's 13 would make 83, so it starts a new
    // line.
    if (column + 1 + item.size() > usage_width) {
      out.append("\n").append(lead.size(), ' ');
      column = lead.size();
    }
    out.append(" ").append(item);
    column += 1 + item.size();
  }
  out += "\n"
         "Receives the launcher's log uploads (POST PATH) into a database (an SQLite\n"
         "file, or PostgreSQL) and shows them on a web page, at the same address or\n"
         "at --view-listen.\n";
  for (const option_entry& entry : option_table) {
    std::string name = "  " + std::string(entry.name);
    // std::max keeps resize() from cutting a long name. A short one is padded to 16 and gets two
    // spaces, reaching column 18; "  --max-connections" has 19 characters already, so its first
    // help line starts further right.
    name.resize(std::max(name.size(), help_column - 2), ' ');
    out += name + "  ";
    std::string_view help = entry.help;
    // Each newline in the help is followed by 18 spaces, which lines up the next piece; the last
    // piece has no newline and is added after the loop.
    for (size_t feed; (feed = help.find('\n')) != std::string_view::npos;) {
      out.append(help.substr(0, feed + 1)).append(help_column, ' ');
      help.remove_prefix(feed + 1);
    }
    out.append(help) += '\n';
  }
  return out;
}
