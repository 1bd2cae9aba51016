// The collector's command line, and the settings that it hands each part.
#pragma once
#include <string>

#include "collector/http/http_handlers.h"
#include "collector/http/http_server.h"

struct collector_options {
  std::string listen_host = "127.0.0.1";
  int listen_port = 8080;  // 0: any free port, reported at start
  // The web view's own address; with no host, it is served with the uploads.
  std::string view_host;
  int view_port = 0;
  std::string db_path = "collector.db";
  int retain_days = 0;  // runs older than this many days are deleted; 0: never
  // Files read at start and again on SIGHUP; empty: none.
  std::string upload_keys_file;
  std::string tls_certificate, tls_key;  // both or neither: every listener serves TLS
  std::string view_users_file;
  bool view_insecure = false;  // the view's passwords may cross plain HTTP
  bool help = false;
  upload_settings uploads;  // --path, --max-body, --max-log-size, --hard-log-limit
  server_limits server;     // --max-connections and those per prefix and address
};

// Fills `options` from the arguments (argv[0] is the program). On a bad
// argument returns false with a one-line reason in `error`. Without
// --max-body the body limit is the largest frame of a log at the hard limit.
bool parse_options(int argc, const char* const* argv, collector_options* options,
                   std::string* error);

std::string usage_text();
