// libpq's connection and result, each owned by a holder, and statements run
// with their values as parameters, never spliced into the SQL.
#pragma once
#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct pq_connection_free {
  void operator()(PGconn* connection) const { PQfinish(connection); }
};
using pq_connection = std::unique_ptr<PGconn, pq_connection_free>;

struct pq_result_free {
  void operator()(PGresult* result) const { PQclear(result); }
};
using pq_result = std::unique_ptr<PGresult, pq_result_free>;

// Connects to the libpq URI `uri`. Null, with the reason in `error`, when
// the server cannot be reached or refuses. Waits at most ten seconds unless
// the URI sets its own connect_timeout.
pq_connection pq_connect(const std::string& uri, std::string* error);

// The values of one statement's $1, $2, ...: text (made valid UTF-8 on the
// way: a log's facts are bytes), numbers, absent (NULL), or bytes sent as
// they are (for a bytea).
class pq_params {
 public:
  pq_params& text(std::string_view value);
  pq_params& text(const std::string& value) { return text(std::string_view(value)); }
  pq_params& text(const char* value) { return text(std::string_view(value)); }
  pq_params& text(const std::optional<std::string>& value);
  pq_params& number(int64_t value);
  pq_params& number(const std::optional<int64_t>& value);
  pq_params& boolean(const std::optional<bool>& value);
  // Not copied: `value` must outlive the statement.
  pq_params& bytes(std::string_view value);

 private:
  friend pq_result pq_run(PGconn*, const char*, const pq_params&, std::string*);
  struct value {
    std::optional<std::string> owned;
    std::string_view bytes;
    bool binary = false;
  };
  std::vector<value> values_;
};

// Runs `sql`. The result when the statement succeeded, else null with the
// server's or the connection's reason in `error`. Without parameters `sql`
// may hold several statements.
pq_result pq_run(PGconn* connection, const char* sql, const pq_params& params, std::string* error);
pq_result pq_run(PGconn* connection, const char* sql, std::string* error);

// A field of a result row in text form: its text, empty or absent when NULL.
std::string pq_text(const PGresult* result, int row, int column);
std::optional<std::string> pq_optional_text(const PGresult* result, int row, int column);
int64_t pq_number(const PGresult* result, int row, int column);
std::optional<int64_t> pq_optional_number(const PGresult* result, int row, int column);
// A bytea field, decoded.
std::string pq_bytes(const PGresult* result, int row, int column);

// A URI without its password, for messages.
std::string pq_describe(const std::string& uri);
