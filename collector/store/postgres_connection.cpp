#include "collector/store/postgres_connection.h"

#include <cstdlib>
#include <cstring>

#include "collector/text/number_text.h"
#include "collector/text/text_escape.h"

namespace {

// libpq's messages end in a line feed, and may hold several lines.
std::string one_line(std::string message) {
  while (!message.empty() && message.back() == '\n') message.pop_back();
  for (char& c : message) {
    if (c == '\n') c = ' ';
  }
  return message;
}

// `raw` when its statement succeeded; else null, with the reason.
pq_result checked(PGconn* connection, PGresult* raw, std::string* error) {
  pq_result result(raw);
  ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
  const char* message = result ? PQresultErrorMessage(result.get()) : "";
  *error = one_line(*message ? message : PQerrorMessage(connection));
  return nullptr;
}

}  // namespace

pq_connection pq_connect(const std::string& uri, std::string* error) {
  // Keywords later in the list win: the URI's own settings override these.
  // A connection to a server that went silent fails instead of hanging, and
  // no statement or transaction of the collector's (each lasts milliseconds)
  // holds its locks for more than a minute, whatever happens to the
  // collector meanwhile.
  const char* keys[] = {"connect_timeout", "tcp_user_timeout", "keepalives_idle",
                        "keepalives_interval", "keepalives_count", "client_encoding", "options",
                        "dbname", nullptr};
  const char* values[] = {"10", "30000", "30", "10", "3", "UTF8",
                          "-c statement_timeout=60000 -c idle_in_transaction_session_timeout=60000",
                          uri.c_str(), nullptr};
  pq_connection connection(PQconnectdbParams(keys, values, 1));
  if (!connection) {
    *error = "out of memory";
    return nullptr;
  }
  if (PQstatus(connection.get()) != CONNECTION_OK) {
    *error = one_line(PQerrorMessage(connection.get()));
    return nullptr;
  }
  // The server's notices are not printed: standard error carries one line
  // per upload, and a failure is reported by the statement that meets it.
  PQsetNoticeProcessor(connection.get(), [](void*, const char*) {}, nullptr);
  return connection;
}

pq_params& pq_params::text(std::string_view value) {
  values_.push_back({valid_utf8(value), {}, false});
  return *this;
}

pq_params& pq_params::text(const std::optional<std::string>& value) {
  if (!value) {
    values_.push_back({std::nullopt, {}, false});
    return *this;
  }
  return text(std::string_view(*value));
}

pq_params& pq_params::number(int64_t value) {
  values_.push_back({std::to_string(value), {}, false});
  return *this;
}

pq_params& pq_params::number(const std::optional<int64_t>& value) {
  if (!value) return text(std::optional<std::string>());
  return number(*value);
}

pq_params& pq_params::boolean(const std::optional<bool>& value) {
  if (!value) return text(std::optional<std::string>());
  return text(*value ? "true" : "false");
}

pq_params& pq_params::bytes(std::string_view value) {
  values_.push_back({std::nullopt, value, true});
  return *this;
}

pq_result pq_run(PGconn* connection, const char* sql, const pq_params& params,
                 std::string* error) {
  std::vector<const char*> data;
  std::vector<int> lengths, formats;
  for (const auto& value : params.values_) {
    if (value.binary) {
      data.push_back(value.bytes.data());
      lengths.push_back(static_cast<int>(value.bytes.size()));
    } else {
      data.push_back(value.owned ? value.owned->c_str() : nullptr);
      lengths.push_back(0);
    }
    formats.push_back(value.binary ? 1 : 0);
  }
  return checked(connection, PQexecParams(connection, sql, static_cast<int>(data.size()), nullptr,
                                          data.data(), lengths.data(), formats.data(), 0),
                 error);
}

pq_result pq_run(PGconn* connection, const char* sql, std::string* error) {
  return checked(connection, PQexec(connection, sql), error);
}

std::string pq_text(const PGresult* result, int row, int column) {
  return std::string(PQgetvalue(result, row, column), PQgetlength(result, row, column));
}

std::optional<std::string> pq_optional_text(const PGresult* result, int row, int column) {
  if (PQgetisnull(result, row, column)) return std::nullopt;
  return pq_text(result, row, column);
}

int64_t pq_number(const PGresult* result, int row, int column) {
  // Counts and times only: a value that is not a whole number reads as 0.
  int64_t value = 0;
  return parse_whole_number(std::string_view(PQgetvalue(result, row, column)), &value) ? value : 0;
}

std::optional<int64_t> pq_optional_number(const PGresult* result, int row, int column) {
  if (PQgetisnull(result, row, column)) return std::nullopt;
  return pq_number(result, row, column);
}

std::string pq_bytes(const PGresult* result, int row, int column) {
  size_t length = 0;
  auto* decoded = PQunescapeBytea(
      reinterpret_cast<const unsigned char*>(PQgetvalue(result, row, column)), &length);
  if (!decoded) return {};
  std::string bytes(reinterpret_cast<const char*>(decoded), length);
  PQfreemem(decoded);
  return bytes;
}

std::string pq_describe(const std::string& uri) {
  char* reason = nullptr;
  PQconninfoOption* options = PQconninfoParse(uri.c_str(), &reason);
  if (!options) {
    PQfreemem(reason);
    return "a PostgreSQL database";
  }
  std::string host, port, database, user;
  for (PQconninfoOption* option = options; option->keyword; ++option) {
    if (!option->val) continue;
    if (std::strcmp(option->keyword, "host") == 0) host = option->val;
    if (std::strcmp(option->keyword, "port") == 0) port = option->val;
    if (std::strcmp(option->keyword, "dbname") == 0) database = option->val;
    if (std::strcmp(option->keyword, "user") == 0) user = option->val;
  }
  PQconninfoFree(options);
  std::string text = "PostgreSQL database " + (database.empty() ? "(default)" : database);
  if (!host.empty()) text += " on " + host + (port.empty() ? "" : ":" + port);
  if (!user.empty()) text += " as " + user;
  return text;
}
