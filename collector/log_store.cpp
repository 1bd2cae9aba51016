/*
 * Keeps logs in one SQLite table, a row for each distinct text, and answers the queries that list,
 * count and group them. open_store sets up two connections: store_log writes through `writer`
 * under write_lock, and the read functions share `reader` under read_lock, so a read need not wait
 * for a write in WAL mode. Facts such as version and crash signature are extracted once, when a
 * log is stored, and the queries work on those columns. open_store must succeed before the other
 * calls, and close_store must come after the last of them.
 */
#include "collector/log_store.h"

#include <sqlite3.h>

#include "collector/content_hash.h"
#include "collector/crash_signature.h"
#include "collector/run_header.h"

namespace {

constexpr int schema_version = 1;

// IF NOT EXISTS lets this run at each writable opening, but it does not alter a table that is
// already there. The UNIQUE on `hash` is what the ON CONFLICT clause in store_log depends on.
// Columns without NOT NULL are header facts that a log may lack.
constexpr const char* schema = R"sql(
CREATE TABLE IF NOT EXISTS logs (
  id INTEGER PRIMARY KEY,
  hash TEXT NOT NULL UNIQUE,
  size INTEGER NOT NULL,
  text BLOB NOT NULL,
  product TEXT, version TEXT,
  major_version INTEGER, minor_version INTEGER,
  product_type INTEGER, suite_mask INTEGER, bitness INTEGER,
  crashed INTEGER NOT NULL,
  exception_type TEXT NOT NULL, exception_line TEXT NOT NULL,
  signature TEXT NOT NULL, signature_id TEXT NOT NULL,
  received INTEGER NOT NULL, last_received INTEGER NOT NULL,
  client TEXT NOT NULL,
  uploads INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS logs_received ON logs (received);
CREATE INDEX IF NOT EXISTS logs_version ON logs (product, version);
CREATE INDEX IF NOT EXISTS logs_signature ON logs (signature_id) WHERE crashed;
)sql";

// A prepared statement, finalised when it goes out of scope.
struct statement {
  sqlite3_stmt* handle = nullptr;
  // A failed prepare leaves `handle` null, which the bool conversion reports and sqlite3_finalize
  // accepts. Test the statement before stepping it; the error text is then still in the
  // connection.
  statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &handle, nullptr); }
  ~statement() { sqlite3_finalize(handle); }
  statement(const statement&) = delete;
  statement& operator=(const statement&) = delete;
  explicit operator bool() const { return handle != nullptr; }

  // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary may be passed.
  void bind(int index, std::string_view text) {
    sqlite3_bind_text(handle, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  // SQLITE_STATIC avoids copying a whole log, so `bytes` must stay alive and unchanged until the
  // statement has finished.
  void bind_blob(int index, std::string_view bytes) {
    sqlite3_bind_blob64(handle, index, bytes.data(), bytes.size(), SQLITE_STATIC);
  }
  void bind(int index, int64_t value) { sqlite3_bind_int64(handle, index, value); }
  // An absent value is left unbound, which SQLite reads as NULL. The insert stores it as a missing
  // fact, and the filter takes it as "no condition".
  void bind(int index, const std::optional<std::string>& text) {
    if (text) bind(index, std::string_view(*text));
  }
  void bind(int index, const std::optional<int64_t>& value) {
    if (value) bind(index, *value);
  }

  std::string text(int column) const {
    // The text is fetched before its length, because fetching may convert the value and so change
    // its byte count. Taking the length from SQLite also keeps any zero bytes inside the text.
    auto* data = reinterpret_cast<const char*>(sqlite3_column_text(handle, column));
    return data ? std::string(data, sqlite3_column_bytes(handle, column)) : std::string();
  }
  std::optional<std::string> optional_text(int column) const {
    // text() gives an empty string for NULL as well, so only the column type tells a missing value
    // from an empty one.
    if (sqlite3_column_type(handle, column) == SQLITE_NULL) return std::nullopt;
    return text(column);
  }
  int64_t integer(int column) const { return sqlite3_column_int64(handle, column); }
  std::optional<int64_t> optional_integer(int column) const {
    if (sqlite3_column_type(handle, column) == SQLITE_NULL) return std::nullopt;
    return integer(column);
  }
};

bool run_sql(sqlite3* db, const char* sql, std::string* error) {
  char* message = nullptr;
  // sqlite3_exec runs the statements in `sql` one after another and stops at the first that fails.
  // Its message is allocated by SQLite and has to be freed here, after it is copied.
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  *error = message ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  return false;
}

bool open_connection(const std::string& path, int flags, sqlite3** db, std::string* error) {
  // SQLITE_OPEN_NOMUTEX leaves the connection without a lock of its own, so two threads must not
  // use it at once; the store's mutexes see to that. A failed open can still hand back a handle,
  // which open_store releases through close_store.
  if (sqlite3_open_v2(path.c_str(), db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    *error = *db ? sqlite3_errmsg(*db) : "out of memory";
    return false;
  }
  // Several collectors may share one file: wait for another's write
  // instead of failing at once.
  sqlite3_busy_timeout(*db, 5000);
  sqlite3_extended_result_codes(*db, 1);
  return true;
}

// The one value that `sql` gives, as text.
bool query_value(sqlite3* db, const char* sql, std::string* value, std::string* error) {
  statement query(db, sql);
  if (!query || sqlite3_step(query.handle) != SQLITE_ROW) {
    *error = sqlite3_errmsg(db);
    return false;
  }
  *value = query.text(0);
  return true;
}

// Checks the file's mode and version before changing its tables. In the writable case BEGIN
// IMMEDIATE takes the write lock at once, so that collectors opening the same new file set it up
// one after another, and tables and version number are committed together. A failure after BEGIN
// leaves the transaction open; it is rolled back when open_store closes the connection.
bool prepare_schema(log_store* store, std::string* error) {
  sqlite3* db = store->writer;
  // The first read of the file: this is where a file that is no database
  // shows.
  std::string mode, version;
  if (!query_value(db, "PRAGMA journal_mode", &mode, error)) return false;
  // SQLite falls back to read-only access when the file is write-protected, even though read-write
  // was asked for, so the open itself does not show it.
  store->read_only = sqlite3_db_readonly(db, "main") == 1;
  // Switching is a write; a read-only file is read in whatever mode it is.
  if (mode != "wal" && !store->read_only) {
    if (!query_value(db, "PRAGMA journal_mode = WAL", &mode, error)) return false;
    if (mode != "wal") {
      *error = "cannot switch the database to WAL mode (journal mode is " + mode + ")";
      return false;
    }
  }
  if (!query_value(db, "PRAGMA user_version", &version, error)) return false;
  // A new database has user_version 0, so 0 is accepted and the tables are created below.
  if (version != "0" && version != std::to_string(schema_version)) {
    *error = "the database has schema version " + version + ", this collector knows " +
             std::to_string(schema_version);
    return false;
  }
  // LIMIT 0 reads no row, but the statement cannot be prepared when `logs` is missing.
  if (store->read_only) {
    // Nothing can be created; the tables must be there already.
    return run_sql(db, "SELECT id FROM logs LIMIT 0", error);
  }
  // A commit is on disk before the launcher hears 200 and deletes its log.
  return run_sql(db, "PRAGMA synchronous = FULL", error) &&
         run_sql(db, "BEGIN IMMEDIATE", error) && run_sql(db, schema, error) &&
         run_sql(db, "PRAGMA user_version = 1", error) && run_sql(db, "COMMIT", error);
}

}  // namespace

bool open_store(const std::string& path, log_store* store, std::string* error) {
  std::string reason;
  // The writer comes first: it may create the file, switch it to WAL and create the tables, none
  // of which the read-only reader can do.
  bool ok = open_connection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &store->writer,
                            &reason) &&
            prepare_schema(store, &reason) &&
            open_connection(path, SQLITE_OPEN_READONLY, &store->reader, &reason);
  if (!ok) {
    *error = "cannot open the database " + path + ": " + reason;
    close_store(store);
  }
  return ok;
}

// Takes neither mutex, so no other thread may still be using the store. sqlite3_close ignores a
// null handle, which covers a half-opened store, and the reset pointers make a second call do
// nothing.
void close_store(log_store* store) {
  sqlite3_close(store->reader);
  sqlite3_close(store->writer);
  store->reader = store->writer = nullptr;
}

store_outcome store_log(log_store* store, std::string_view text, const std::string& client,
                        int64_t received) {
  store_outcome outcome;
  // Hashing and parsing come before the lock, so a long log does not hold up other writers while
  // it is examined.
  std::string hash = content_hash_hex(text);
  if (hash.empty()) {
    outcome.error = "cannot hash the log";
    return outcome;
  }
  run_header header = parse_run_header(text);
  crash_report crash = find_crash(text);
  outcome.crashed = crash.crashed;
  outcome.version = header.version.value_or("");

  std::lock_guard lock(store->write_lock);
  sqlite3* db = store->writer;
  if (store->read_only) {
    outcome.error = "the database is read-only";
    return outcome;
  }
  // Inserts a new text or counts a repeated one in a single statement, so no other writer can come
  // between a lookup and a write. A repeat keeps the row's first `received` and `client` and
  // changes only `uploads` and `last_received`. ?16 appears twice because both times are equal in
  // a new row.
  statement insert(db, R"sql(
    INSERT INTO logs (hash, size, text, product, version, major_version, minor_version,
                      product_type, suite_mask, bitness, crashed, exception_type,
                      exception_line, signature, signature_id, received, last_received,
                      client, uploads)
    VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?16, ?17, 1)
    ON CONFLICT (hash) DO UPDATE SET uploads = uploads + 1, last_received = excluded.received
    RETURNING id, uploads)sql");
  if (!insert) {
    outcome.error = sqlite3_errmsg(db);
    return outcome;
  }
  insert.bind(1, std::string_view(hash));
  insert.bind(2, static_cast<int64_t>(text.size()));
  insert.bind_blob(3, text);
  insert.bind(4, header.product);
  insert.bind(5, header.version);
  insert.bind(6, header.major_version);
  insert.bind(7, header.minor_version);
  insert.bind(8, header.product_type);
  insert.bind(9, header.suite_mask);
  insert.bind(10, header.bitness);
  // Stored as 0 or 1, so that sum(crashed) counts crashes and a bare `crashed` works as a
  // condition.
  insert.bind(11, int64_t{crash.crashed});
  insert.bind(12, std::string_view(crash.exception_type));
  insert.bind(13, std::string_view(crash.exception_line));
  insert.bind(14, std::string_view(crash.signature));
  insert.bind(15, std::string_view(crash.signature_id));
  insert.bind(16, received);
  insert.bind(17, std::string_view(client));
  if (sqlite3_step(insert.handle) != SQLITE_ROW) {
    outcome.error = sqlite3_errmsg(db);
    return outcome;
  }
  outcome.id = insert.integer(0);
  outcome.uploads = insert.integer(1);
  // RETURNING hands out its row before the statement has finished; the
  // change is committed (or fails, for instance on a full disk) only here.
  if (sqlite3_step(insert.handle) != SQLITE_DONE) {
    outcome.error = sqlite3_errmsg(db);
    return outcome;
  }
  // A new row starts with uploads = 1, and a second upload of the same text returns 2, so the
  // count alone tells the two cases apart.
  outcome.result = outcome.uploads == 1 ? store_result::stored : store_result::duplicate;
  return outcome;
}

// Appends to the vectors in `out` without clearing them, so pass an empty summary. On false, `out`
// may be partly filled.
bool read_summary(log_store* store, summary* out) {
  std::lock_guard lock(store->read_lock);
  sqlite3* db = store->reader;
  // One read transaction, so that the totals, versions and days agree.
  std::string ignored;
  // A plain BEGIN is deferred: the snapshot starts with the first row read, and the later queries
  // then see the same state.
  if (!run_sql(db, "BEGIN", &ignored)) return false;
  bool ok = false;
  {
    // The inner scope finalises the statements before COMMIT, since an unfinished read would keep
    // the snapshot open. sum() over no rows is NULL, hence the coalesce to 0 for an empty table.
    statement totals(db, "SELECT count(*), coalesce(sum(crashed), 0), coalesce(sum(uploads), 0) "
                         "FROM logs");
    // Column 5 serves only the order, which puts the version with the newest first arrival at the
    // top.
    statement versions(db, "SELECT coalesce(product, ''), coalesce(version, ''), count(*), "
                           "sum(crashed), max(received) FROM logs GROUP BY 1, 2 "
                           "ORDER BY 5 DESC, 2 DESC");
    // Days are UTC dates of first arrival; a day without new logs has no entry.
    statement days(db, "SELECT date(received, 'unixepoch'), count(*), sum(crashed) FROM logs "
                       "GROUP BY 1 ORDER BY 1");
    if (totals && versions && days && sqlite3_step(totals.handle) == SQLITE_ROW) {
      out->runs = totals.integer(0);
      out->crashed = totals.integer(1);
      out->uploads = totals.integer(2);
      int step;
      while ((step = sqlite3_step(versions.handle)) == SQLITE_ROW) {
        out->versions.push_back({versions.text(0), versions.text(1), versions.integer(2),
                                 versions.integer(3)});
      }
      // The loop also ends on an error, so only SQLITE_DONE proves that the list is complete.
      ok = step == SQLITE_DONE;
      while (ok && (step = sqlite3_step(days.handle)) == SQLITE_ROW) {
        out->days.push_back({days.text(0), days.integer(1), days.integer(2)});
      }
      ok = ok && step == SQLITE_DONE;
    }
  }
  // Runs after a failed query too, or the shared connection would stay in a transaction and the
  // next BEGIN would fail.
  run_sql(db, "COMMIT", &ignored);
  return ok;
}

bool read_crash_groups(log_store* store, std::vector<crash_group>* out) {
  std::lock_guard lock(store->read_lock);
  // A single statement sees one snapshot by itself, so no BEGIN is needed. The first subquery
  // joins the distinct versions of a group, with '?' for a missing one: 1.0, 1.0 and NULL give
  // "1.0, ?". The second takes the exception line of the group's newest log. Groups with the most
  // logs come first, then the most recently seen.
  statement groups(store->reader, R"sql(
    SELECT signature_id, signature, exception_type, count(*), min(received), max(received),
           (SELECT group_concat(v, ', ') FROM (
              SELECT DISTINCT coalesce(version, '?') AS v FROM logs AS same
              WHERE same.crashed AND same.signature_id = logs.signature_id ORDER BY v)),
           (SELECT exception_line FROM logs AS latest
              WHERE latest.crashed AND latest.signature_id = logs.signature_id
              ORDER BY received DESC LIMIT 1)
    FROM logs WHERE crashed GROUP BY signature_id ORDER BY 4 DESC, 6 DESC)sql");
  if (!groups) return false;
  int step;
  while ((step = sqlite3_step(groups.handle)) == SQLITE_ROW) {
    crash_group group;
    group.signature_id = groups.text(0);
    group.signature = groups.text(1);
    group.exception_type = groups.text(2);
    group.count = groups.integer(3);
    group.first_seen = groups.integer(4);
    group.last_seen = groups.integer(5);
    group.versions = groups.text(6);
    group.example = groups.text(7);
    out->push_back(std::move(group));
  }
  return step == SQLITE_DONE;
}

namespace {

// read_row picks these columns by position, 0 to 17, so a change here needs the same change there,
// and read_log expects the text right after them, at 18.
constexpr const char* row_columns =
    "id, received, last_received, uploads, size, client, product, version, major_version, "
    "minor_version, product_type, suite_mask, bitness, crashed, exception_type, exception_line, "
    "signature, signature_id";

log_row read_row(const statement& s) {
  log_row row;
  row.id = s.integer(0);
  row.received = s.integer(1);
  row.last_received = s.integer(2);
  row.uploads = s.integer(3);
  row.size = s.integer(4);
  row.client = s.text(5);
  row.product = s.optional_text(6);
  row.version = s.optional_text(7);
  row.major_version = s.optional_integer(8);
  row.minor_version = s.optional_integer(9);
  row.product_type = s.optional_integer(10);
  row.suite_mask = s.optional_integer(11);
  row.bitness = s.optional_integer(12);
  row.crashed = s.integer(13) != 0;
  row.exception_type = s.text(14);
  row.exception_line = s.text(15);
  row.signature = s.text(16);
  row.signature_id = s.text(17);
  return row;
}

// Every filter is a bound parameter; an absent one matches everything.
constexpr const char* filter_clause =
    " FROM logs WHERE (?1 IS NULL OR product = ?1) AND (?2 IS NULL OR version = ?2) "
    "AND (?3 IS NULL OR (crashed AND signature_id = ?3)) AND (?4 IS NULL OR crashed = ?4)";

void bind_filter(statement* s, const log_filter& filter) {
  s->bind(1, filter.product);
  s->bind(2, filter.version);
  s->bind(3, filter.signature_id);
  // An absent `crashed` matches all logs, whereas false binds 0 and matches only logs without a
  // crash.
  if (filter.crashed) s->bind(4, int64_t{*filter.crashed});
}

}  // namespace

bool read_logs(log_store* store, const log_filter& filter, log_page* out) {
  std::lock_guard lock(store->read_lock);
  sqlite3* db = store->reader;
  std::string ignored;
  if (!run_sql(db, "BEGIN", &ignored)) return false;
  bool ok = false;
  {
    statement count(db, (std::string("SELECT count(*)") + filter_clause).c_str());
    // `id` breaks ties between logs received in the same second, so that rows do not move between
    // pages. A limit of 50 with an offset of 100 gives the 101st to the 150th match, while `total`
    // counts all matches.
    statement rows(db, (std::string("SELECT ") + row_columns + filter_clause +
                        " ORDER BY received DESC, id DESC LIMIT ?5 OFFSET ?6")
                           .c_str());
    if (count && rows) {
      bind_filter(&count, filter);
      bind_filter(&rows, filter);
      rows.bind(5, filter.limit);
      rows.bind(6, filter.offset);
      if (sqlite3_step(count.handle) == SQLITE_ROW) {
        out->total = count.integer(0);
        int step;
        while ((step = sqlite3_step(rows.handle)) == SQLITE_ROW) out->rows.push_back(read_row(rows));
        ok = step == SQLITE_DONE;
      }
    }
  }
  run_sql(db, "COMMIT", &ignored);
  return ok;
}

bool read_log(log_store* store, int64_t id, log_row* row, std::string* text, bool* found) {
  std::lock_guard lock(store->read_lock);
  statement one(store->reader,
                (std::string("SELECT ") + row_columns + ", text FROM logs WHERE id = ?1").c_str());
  if (!one) return false;
  one.bind(1, id);
  int step = sqlite3_step(one.handle);
  *found = step == SQLITE_ROW;
  // No row is not an error: an unknown id returns true with `found` false, and `row` and `text`
  // stay untouched.
  if (step != SQLITE_ROW) return step == SQLITE_DONE;
  *row = read_row(one);
  // SQLite gives a null pointer for an empty blob, hence the "" below. The pointer is valid only
  // while the statement stays on this row, so the bytes are copied before it is finalised.
  auto* data = static_cast<const char*>(sqlite3_column_blob(one.handle, 18));
  text->assign(data ? data : "", sqlite3_column_bytes(one.handle, 18));
  return true;
}
