#include "collector/store/sqlite_log_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "collector/crash/crash_signature.h"
#include "collector/intake/run_header.h"
#include "collector/intake/run_name.h"
#include "collector/intake/text_compression.h"
#include "collector/store/group_commit.h"
#include "collector/store/group_tables_sql.h"
#include "collector/store/log_row_columns.h"

namespace {

// Every table and index of schema 3, created at once in a new database or in
// one being brought over from schema 1, and then what schema 4 adds. A run's
// facts live with its text (they are read from it), and its text is in
// `text_parts`, a compressed block a row; the counters are kept up to date
// in each upload's transaction.
constexpr const char* schema = R"sql(
CREATE TABLE texts (
  id INTEGER PRIMARY KEY,
  hash TEXT NOT NULL UNIQUE,
  size INTEGER NOT NULL,
  kept INTEGER NOT NULL,
  stored INTEGER NOT NULL,
  product TEXT, version TEXT,
  major_version INTEGER, minor_version INTEGER,
  product_type INTEGER, suite_mask INTEGER, bitness INTEGER,
  crash_kind INTEGER NOT NULL,
  exception_type TEXT NOT NULL, exception_line TEXT NOT NULL,
  signature TEXT NOT NULL, signature_id TEXT NOT NULL,
  block_size INTEGER NOT NULL, traceback_begin INTEGER NOT NULL, traceback_end INTEGER NOT NULL
);
CREATE INDEX texts_version ON texts (product COLLATE NOCASE, version COLLATE NOCASE);
CREATE INDEX texts_signature ON texts (signature_id COLLATE NOCASE) WHERE crash_kind != 0;
CREATE VIRTUAL TABLE text_search USING fts5 (excerpt);
CREATE TABLE text_parts (
  text_id INTEGER NOT NULL REFERENCES texts (id),
  part INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY (text_id, part)
);
CREATE TABLE runs (
  id INTEGER PRIMARY KEY,
  text_id INTEGER NOT NULL REFERENCES texts (id),
  name TEXT NOT NULL,
  started INTEGER NOT NULL,
  received INTEGER NOT NULL, last_received INTEGER NOT NULL,
  client TEXT NOT NULL,
  uploads INTEGER NOT NULL,
  UNIQUE (text_id, name)
);
CREATE INDEX runs_started ON runs (started);
CREATE TABLE day_counts (
  day TEXT PRIMARY KEY,
  runs INTEGER NOT NULL, crashed INTEGER NOT NULL, uploads INTEGER NOT NULL
);
CREATE TABLE version_counts (
  product TEXT NOT NULL, version TEXT NOT NULL,
  runs INTEGER NOT NULL, crashed INTEGER NOT NULL, last_started INTEGER NOT NULL,
  PRIMARY KEY (product, version)
);
CREATE TABLE crash_groups (
  signature_id TEXT PRIMARY KEY,
  signature TEXT NOT NULL, exception_type TEXT NOT NULL, crash_kind INTEGER NOT NULL,
  runs INTEGER NOT NULL, first_seen INTEGER NOT NULL, last_seen INTEGER NOT NULL,
  example TEXT NOT NULL
);
CREATE TABLE crash_group_versions (
  signature_id TEXT NOT NULL, version TEXT NOT NULL, runs INTEGER NOT NULL,
  PRIMARY KEY (signature_id, version)
);
)sql";

// What schema 4 adds: the end by a signal that is not a crash, the machine's
// context and the non-fatal errors of each text (a row per group), their
// counts beside the runs' and crashes', their groups, and the products of
// each group (the tables that both stores keep alike made first). A
// database of schema 3 gets these as they are, empty.
constexpr const char* schema_4 = R"sql(
ALTER TABLE texts ADD COLUMN terminated INTEGER NOT NULL DEFAULT 0;
ALTER TABLE texts ADD COLUMN errors INTEGER NOT NULL DEFAULT 0;
ALTER TABLE texts ADD COLUMN distribution TEXT;
ALTER TABLE texts ADD COLUMN libc TEXT;
ALTER TABLE texts ADD COLUMN processor TEXT;
ALTER TABLE texts ADD COLUMN processors INTEGER;
ALTER TABLE texts ADD COLUMN memory_mib INTEGER;
ALTER TABLE texts ADD COLUMN locale TEXT;
CREATE INDEX texts_distribution ON texts (distribution COLLATE NOCASE);
CREATE INDEX texts_libc ON texts (libc COLLATE NOCASE);
CREATE INDEX text_errors_signature ON text_errors (signature_id COLLATE NOCASE);
ALTER TABLE day_counts ADD COLUMN terminated INTEGER NOT NULL DEFAULT 0;
ALTER TABLE day_counts ADD COLUMN errors INTEGER NOT NULL DEFAULT 0;
ALTER TABLE version_counts ADD COLUMN terminated INTEGER NOT NULL DEFAULT 0;
ALTER TABLE version_counts ADD COLUMN errors INTEGER NOT NULL DEFAULT 0;
)sql";

// What schema 5 adds: the count of the runs stored, which the list's total
// is read from (the counters keep the runs that retention deleted), kept by
// the runs' inserts and deletes whatever makes them; and an index for the
// filter of crashed runs.
constexpr const char* schema_5 = R"sql(
CREATE TABLE stored_runs (id INTEGER PRIMARY KEY CHECK (id = 0), runs INTEGER NOT NULL);
INSERT INTO stored_runs SELECT 0, count(*) FROM runs;
CREATE TRIGGER runs_stored AFTER INSERT ON runs BEGIN
  UPDATE stored_runs SET runs = runs + 1;
END;
CREATE TRIGGER runs_deleted AFTER DELETE ON runs BEGIN
  UPDATE stored_runs SET runs = runs - 1;
END;
CREATE INDEX texts_crashed ON texts ((crash_kind != 0));
)sql";

// What schema 4 counts, from the runs already stored: their terminations
// and errors by day and version; then their groups' (count_groups_of_stored_runs).
constexpr const char* count_new_facts = R"sql(
INSERT INTO day_counts (day, runs, crashed, uploads, terminated, errors)
  SELECT date(started, 'unixepoch'), 0, 0, 0, sum(terminated), sum(errors)
  FROM runs JOIN texts ON texts.id = runs.text_id GROUP BY 1
  ON CONFLICT (day) DO UPDATE SET terminated = terminated + excluded.terminated,
    errors = errors + excluded.errors;
INSERT INTO version_counts (product, version, runs, crashed, last_started, terminated, errors)
  SELECT coalesce(product, ''), coalesce(version, ''), 0, 0, max(started), sum(terminated),
         sum(errors)
  FROM runs JOIN texts ON texts.id = runs.text_id GROUP BY 1, 2
  ON CONFLICT (product, version) DO UPDATE SET terminated = terminated + excluded.terminated,
    errors = errors + excluded.errors;
)sql";

// The runs of the texts that today's crash finder reads otherwise than the
// one that stored them (temp.regrouped: each text's id, whether it crashed
// and its signature then): their crashes moved, in the day's and version's
// counters and in the groups, from what they were to what they are.
constexpr const char* regroup_runs = R"sql(
CREATE TEMP TABLE moved AS
  SELECT runs.started, r.was_crashed, crash_kind != 0 AS crashed, r.old_signature_id,
         signature_id, signature, exception_type, crash_kind, exception_line,
         coalesce(product, '') AS product, coalesce(version, '') AS version,
         coalesce(version, '?') AS group_version, coalesce(product, '?') AS group_product
  FROM runs JOIN texts ON texts.id = runs.text_id JOIN temp.regrouped AS r ON r.id = texts.id;
UPDATE day_counts SET crashed = crashed + m.change
  FROM (SELECT date(started, 'unixepoch') AS day, sum(crashed) - sum(was_crashed) AS change
        FROM temp.moved GROUP BY 1) AS m
  WHERE m.day = day_counts.day;
UPDATE version_counts SET crashed = crashed + m.change
  FROM (SELECT product, version, sum(crashed) - sum(was_crashed) AS change
        FROM temp.moved GROUP BY 1, 2) AS m
  WHERE m.product = version_counts.product AND m.version = version_counts.version;
UPDATE crash_groups SET runs = runs - m.gone
  FROM (SELECT old_signature_id, count(*) AS gone FROM temp.moved WHERE was_crashed
        GROUP BY 1) AS m
  WHERE m.old_signature_id = crash_groups.signature_id;
UPDATE crash_group_versions SET runs = runs - m.gone
  FROM (SELECT old_signature_id, group_version, count(*) AS gone FROM temp.moved
        WHERE was_crashed GROUP BY 1, 2) AS m
  WHERE m.old_signature_id = crash_group_versions.signature_id
    AND m.group_version = crash_group_versions.version;
DELETE FROM crash_groups WHERE runs <= 0;
DELETE FROM crash_group_versions WHERE runs <= 0;
INSERT INTO crash_groups (signature_id, signature, exception_type, crash_kind, runs, first_seen,
                          last_seen, example)
  SELECT signature_id, max(signature), max(exception_type), max(crash_kind), count(*),
         min(started), max(started),
         (SELECT latest.exception_line FROM temp.moved AS latest
          WHERE latest.signature_id = m.signature_id AND latest.crashed
          ORDER BY latest.started DESC LIMIT 1)
  FROM temp.moved AS m WHERE crashed GROUP BY signature_id
  ON CONFLICT (signature_id) DO UPDATE SET runs = runs + excluded.runs,
    first_seen = min(first_seen, excluded.first_seen),
    last_seen = max(last_seen, excluded.last_seen),
    example = CASE WHEN excluded.last_seen >= last_seen THEN excluded.example ELSE example END;
INSERT INTO crash_group_versions (signature_id, version, runs)
  SELECT signature_id, group_version, count(*) FROM temp.moved WHERE crashed GROUP BY 1, 2
  ON CONFLICT (signature_id, version) DO UPDATE SET runs = runs + excluded.runs;
DROP TABLE temp.moved;
DROP TABLE temp.regrouped;
)sql";

// The counters of the runs already stored, for a database brought over.
constexpr const char* count_runs = R"sql(
INSERT INTO day_counts (day, runs, crashed, uploads)
  SELECT date(started, 'unixepoch'), count(*), sum(crash_kind != 0), sum(uploads)
  FROM runs JOIN texts ON texts.id = runs.text_id GROUP BY 1;
INSERT INTO version_counts (product, version, runs, crashed, last_started)
  SELECT coalesce(product, ''), coalesce(version, ''), count(*), sum(crash_kind != 0),
         max(started)
  FROM runs JOIN texts ON texts.id = runs.text_id GROUP BY 1, 2;
INSERT INTO crash_groups
  SELECT signature_id, signature, exception_type, crash_kind, count(*), min(started),
         max(started),
         (SELECT latest.exception_line FROM runs AS r JOIN texts AS latest ON latest.id = r.text_id
          WHERE latest.signature_id = texts.signature_id AND latest.crash_kind != 0
          ORDER BY r.started DESC, r.id DESC LIMIT 1)
  FROM runs JOIN texts ON texts.id = runs.text_id WHERE crash_kind != 0 GROUP BY signature_id;
INSERT INTO crash_group_versions
  SELECT signature_id, coalesce(version, '?'), count(*)
  FROM runs JOIN texts ON texts.id = runs.text_id WHERE crash_kind != 0 GROUP BY 1, 2;
)sql";


// The writer's statements, prepared once and kept: an upload runs a dozen,
// and preparing them anew was much of its time. Finalised before the
// connection is closed.
class statement_cache {
 public:
  statement_cache() = default;
  statement_cache(const statement_cache&) = delete;
  statement_cache& operator=(const statement_cache&) = delete;
  ~statement_cache() {
    for (auto& [sql, handle] : prepared_) sqlite3_finalize(handle);
  }
  // The statement of `sql` (one of the program's constants), prepared on
  // first use; null when it cannot be.
  sqlite3_stmt* get(sqlite3* db, const char* sql) {
    sqlite3_stmt*& handle = prepared_[sql];
    if (handle == nullptr) {
      sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &handle, nullptr);
    }
    return handle;
  }

 private:
  std::unordered_map<const char*, sqlite3_stmt*> prepared_;
};

// A connection, and for the writer the cache its statements come from.
struct connection {
  sqlite3* db;
  statement_cache* cache = nullptr;
  connection(sqlite3* db, statement_cache* cache = nullptr) : db(db), cache(cache) {}
  operator sqlite3*() const { return db; }
};

// A prepared statement, finalised when it goes out of scope (or, from the
// writer's cache, reset and its values cleared for the next use). A failed
// bind is remembered, and the statement then does not run.
struct statement {
  sqlite3_stmt* handle = nullptr;
  bool cached = false;
  bool bound = true;
  statement(connection on, const char* sql) : cached(on.cache != nullptr) {
    if (cached) handle = on.cache->get(on.db, sql);
    else sqlite3_prepare_v2(on.db, sql, -1, &handle, nullptr);
  }
  ~statement() {
    if (!cached) {
      sqlite3_finalize(handle);
    } else if (handle != nullptr) {
      sqlite3_reset(handle);
      sqlite3_clear_bindings(handle);
    }
  }
  statement(const statement&) = delete;
  statement& operator=(const statement&) = delete;
  explicit operator bool() const { return handle != nullptr; }

  void check(int result) { bound = bound && result == SQLITE_OK; }
  void bind(int index, std::string_view text) {
    check(sqlite3_bind_text64(handle, index, text.data(), text.size(), SQLITE_TRANSIENT,
                              SQLITE_UTF8));
  }
  void bind_blob(int index, std::string_view bytes) {
    check(sqlite3_bind_blob64(handle, index, bytes.data(), bytes.size(), SQLITE_STATIC));
  }
  void bind(int index, int64_t value) { check(sqlite3_bind_int64(handle, index, value)); }
  void bind(int index, const std::optional<std::string>& text) {
    if (text) bind(index, std::string_view(*text));
  }
  void bind(int index, const std::optional<int64_t>& value) {
    if (value) bind(index, *value);
  }
  // One step: SQLITE_ROW, SQLITE_DONE, or an error (a failed bind included).
  int step() { return bound ? sqlite3_step(handle) : SQLITE_RANGE; }

  std::string text(int column) const {
    auto* data = reinterpret_cast<const char*>(sqlite3_column_text(handle, column));
    return data ? std::string(data, sqlite3_column_bytes(handle, column)) : std::string();
  }
  std::optional<std::string> optional_text(int column) const {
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
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  *error = message ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  return false;
}

bool open_connection(const std::string& path, int flags, sqlite3** db, std::string* error) {
  if (sqlite3_open_v2(path.c_str(), db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    *error = *db ? sqlite3_errmsg(*db) : "out of memory";
    sqlite3_close(*db);
    *db = nullptr;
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
  if (!query || query.step() != SQLITE_ROW) {
    *error = sqlite3_errmsg(db);
    return false;
  }
  *value = query.text(0);
  return true;
}

// Rolls back whatever a write left undone when it is not committed.
struct write_transaction {
  sqlite3* db;
  bool open = false;
  explicit write_transaction(sqlite3* db, std::string* error)
      : db(db), open(run_sql(db, "BEGIN IMMEDIATE", error)) {}
  ~write_transaction() {
    if (open) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  bool commit(std::string* error) {
    if (!run_sql(db, "COMMIT", error)) return false;
    open = false;
    return true;
  }
};

// One snapshot for the statements of a page, so that they agree.
struct read_transaction {
  sqlite3* db;
  bool open;
  explicit read_transaction(sqlite3* db) : db(db) {
    std::string ignored;
    open = run_sql(db, "BEGIN", &ignored);
  }
  ~read_transaction() {
    if (open) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
};

// Writes a text's compressed blocks, a row each.
bool insert_blocks(connection db, int64_t id, const std::vector<std::string>& blocks) {
  statement part(db, "INSERT INTO text_parts (text_id, part, data) VALUES (?1, ?2, ?3)");
  if (!part) return false;
  for (size_t n = 0; n < blocks.size(); ++n) {
    part.bind(1, id);
    part.bind(2, static_cast<int64_t>(n));
    part.bind_blob(3, blocks[n]);
    if (part.step() != SQLITE_DONE) return false;
    sqlite3_reset(part.handle);
  }
  return true;
}

// The non-fatal errors of a text, a row per group.
bool insert_errors(connection db, int64_t id, const crash_report& crash) {
  statement error(db, R"sql(
    INSERT INTO text_errors (text_id, signature_id, signature, exception_type, exception_line,
                             reports)
    VALUES (?1, ?2, ?3, ?4, ?5, ?6))sql");
  if (!error) return false;
  for (const error_report& e : crash.errors) {
    error.bind(1, id);
    error.bind(2, std::string_view(e.signature_id));
    error.bind(3, std::string_view(e.signature));
    error.bind(4, std::string_view(e.exception_type));
    error.bind(5, std::string_view(e.exception_line));
    error.bind(6, e.count);
    if (error.step() != SQLITE_DONE) return false;
    sqlite3_reset(error.handle);
  }
  return true;
}

// Inserts a text and its compressed blocks; its row id in `*id` (`wanted`
// when not 0).
bool insert_text(connection db, const received_log& log, int64_t wanted, int64_t* id) {
  statement text(db, R"sql(
    INSERT INTO texts (id, hash, size, kept, stored, product, version, major_version,
                       minor_version, product_type, suite_mask, bitness, crash_kind,
                       exception_type, exception_line, signature, signature_id, block_size,
                       traceback_begin, traceback_end, terminated, errors, distribution, libc,
                       processor, processors, memory_mib, locale)
    VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18,
            ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28)
    RETURNING id)sql");
  if (!text) return false;
  if (wanted != 0) text.bind(1, wanted);
  text.bind(2, std::string_view(log.hash));
  text.bind(3, static_cast<int64_t>(log.size));
  text.bind(4, static_cast<int64_t>(log.kept));
  text.bind(5, static_cast<int64_t>(stored_bytes(log.blocks)));
  text.bind(6, log.header.product);
  text.bind(7, log.header.version);
  text.bind(8, log.header.major_version);
  text.bind(9, log.header.minor_version);
  text.bind(10, log.header.product_type);
  text.bind(11, log.header.suite_mask);
  text.bind(12, log.header.bitness);
  text.bind(13, static_cast<int64_t>(log.crash.kind));
  text.bind(14, std::string_view(log.crash.exception_type));
  text.bind(15, std::string_view(log.crash.exception_line));
  text.bind(16, std::string_view(log.crash.signature));
  text.bind(17, std::string_view(log.crash.signature_id));
  text.bind(18, int64_t{text_block_size});
  text.bind(19, static_cast<int64_t>(log.crash.traceback_begin));
  text.bind(20, static_cast<int64_t>(log.crash.traceback_end));
  text.bind(21, int64_t{log.crash.terminated});
  text.bind(22, error_reports(log.crash));
  text.bind(23, log.header.distribution);
  text.bind(24, log.header.libc);
  text.bind(25, log.header.processor);
  text.bind(26, log.header.processors);
  text.bind(27, log.header.memory_mib);
  text.bind(28, log.header.locale);
  if (text.step() != SQLITE_ROW) return false;
  *id = text.integer(0);
  if (text.step() != SQLITE_DONE || !insert_errors(db, *id, log.crash)) return false;

  statement search(db, "INSERT INTO text_search (rowid, excerpt) VALUES (?1, ?2)");
  if (!search) return false;
  search.bind(1, *id);
  search.bind(2, std::string_view(log.excerpt));
  if (search.step() != SQLITE_DONE) return false;
  return insert_blocks(db, *id, log.blocks);
}

// The run's non-fatal errors in their groups.
bool count_errors(connection db, const received_log& log, int64_t started) {
  statement group(db, R"sql(
    INSERT INTO error_groups (signature_id, signature, exception_type, reports, runs, first_seen,
                              last_seen, example)
    VALUES (?1, ?2, ?3, ?4, 1, ?5, ?5, ?6)
    ON CONFLICT (signature_id) DO UPDATE SET reports = reports + excluded.reports,
      runs = runs + 1, first_seen = min(first_seen, excluded.first_seen),
      last_seen = max(last_seen, excluded.last_seen),
      example = CASE WHEN excluded.last_seen >= last_seen THEN excluded.example
                     ELSE example END)sql");
  statement version(db, R"sql(
    INSERT INTO error_group_versions (signature_id, version, reports) VALUES (?1, ?2, ?3)
    ON CONFLICT (signature_id, version) DO UPDATE SET reports = reports + excluded.reports)sql");
  statement product(db, R"sql(
    INSERT INTO error_group_products (signature_id, product, reports) VALUES (?1, ?2, ?3)
    ON CONFLICT (signature_id, product) DO UPDATE SET reports = reports + excluded.reports)sql");
  if (!group || !version || !product) return false;
  for (const error_report& e : log.crash.errors) {
    group.bind(1, std::string_view(e.signature_id));
    group.bind(2, std::string_view(e.signature));
    group.bind(3, std::string_view(e.exception_type));
    group.bind(4, e.count);
    group.bind(5, started);
    group.bind(6, std::string_view(e.exception_line));
    version.bind(1, std::string_view(e.signature_id));
    version.bind(2, std::string_view(log.header.version.value_or("?")));
    version.bind(3, e.count);
    product.bind(1, std::string_view(e.signature_id));
    product.bind(2, std::string_view(log.header.product.value_or("?")));
    product.bind(3, e.count);
    if (group.step() != SQLITE_DONE || version.step() != SQLITE_DONE ||
        product.step() != SQLITE_DONE) {
      return false;
    }
    for (statement* s : {&group, &version, &product}) sqlite3_reset(s->handle);
  }
  return true;
}

// The counters of one upload: a run's first counts a run (its crash or its
// termination, and its errors), every upload counts an upload.
bool count_upload(connection db, const received_log& log, int64_t started, bool new_run) {
  const int64_t crashed = new_run && log.crash.crashed ? 1 : 0;
  const int64_t terminated = new_run && log.crash.terminated ? 1 : 0;
  const int64_t errors = new_run ? error_reports(log.crash) : 0;
  statement day(db, R"sql(
    INSERT INTO day_counts (day, runs, crashed, uploads, terminated, errors)
    VALUES (date(?1, 'unixepoch'), ?2, ?3, 1, ?4, ?5)
    ON CONFLICT (day) DO UPDATE SET runs = runs + excluded.runs,
      crashed = crashed + excluded.crashed, uploads = uploads + 1,
      terminated = terminated + excluded.terminated, errors = errors + excluded.errors)sql");
  if (!day) return false;
  day.bind(1, started);
  day.bind(2, int64_t{new_run});
  day.bind(3, crashed);
  day.bind(4, terminated);
  day.bind(5, errors);
  if (day.step() != SQLITE_DONE) return false;
  if (!new_run) return true;

  statement version(db, R"sql(
    INSERT INTO version_counts (product, version, runs, crashed, last_started, terminated, errors)
    VALUES (?1, ?2, 1, ?3, ?4, ?5, ?6)
    ON CONFLICT (product, version) DO UPDATE SET runs = runs + 1,
      crashed = crashed + excluded.crashed,
      last_started = max(last_started, excluded.last_started),
      terminated = terminated + excluded.terminated, errors = errors + excluded.errors)sql");
  if (!version) return false;
  version.bind(1, std::string_view(log.header.product.value_or("")));
  version.bind(2, std::string_view(log.header.version.value_or("")));
  version.bind(3, crashed);
  version.bind(4, started);
  version.bind(5, terminated);
  version.bind(6, errors);
  if (version.step() != SQLITE_DONE || !count_errors(db, log, started)) return false;
  if (!crashed) return true;

  statement group(db, R"sql(
    INSERT INTO crash_groups (signature_id, signature, exception_type, crash_kind, runs,
                              first_seen, last_seen, example)
    VALUES (?1, ?2, ?3, ?4, 1, ?5, ?5, ?6)
    ON CONFLICT (signature_id) DO UPDATE SET runs = runs + 1,
      first_seen = min(first_seen, excluded.first_seen),
      last_seen = max(last_seen, excluded.last_seen),
      example = CASE WHEN excluded.last_seen >= last_seen THEN excluded.example
                     ELSE example END)sql");
  statement group_version(db, R"sql(
    INSERT INTO crash_group_versions (signature_id, version, runs) VALUES (?1, ?2, 1)
    ON CONFLICT (signature_id, version) DO UPDATE SET runs = runs + 1)sql");
  statement group_product(db, R"sql(
    INSERT INTO crash_group_products (signature_id, product, runs) VALUES (?1, ?2, 1)
    ON CONFLICT (signature_id, product) DO UPDATE SET runs = runs + 1)sql");
  if (!group || !group_version || !group_product) return false;
  group.bind(1, std::string_view(log.crash.signature_id));
  group.bind(2, std::string_view(log.crash.signature));
  group.bind(3, std::string_view(log.crash.exception_type));
  group.bind(4, static_cast<int64_t>(log.crash.kind));
  group.bind(5, started);
  group.bind(6, std::string_view(log.crash.exception_line));
  group_version.bind(1, std::string_view(log.crash.signature_id));
  group_version.bind(2, std::string_view(log.header.version.value_or("?")));
  group_product.bind(1, std::string_view(log.crash.signature_id));
  group_product.bind(2, std::string_view(log.header.product.value_or("?")));
  return group.step() == SQLITE_DONE && group_version.step() == SQLITE_DONE &&
         group_product.step() == SQLITE_DONE;
}

bool add_schema_4(sqlite3* db, std::string* error) {
  return run_sql(db, group_tables, error) && run_sql(db, schema_4, error);
}

bool count_stored_runs_anew(sqlite3* db, std::string* error) {
  return run_sql(db, count_new_facts, error) && run_sql(db, count_groups_of_stored_runs, error);
}

// Brings a database of schema 1 (table `logs`: one row per text, the text
// uncompressed in it) over, inside the caller's transaction: each text
// compressed and read again with today's crash finder (so that its crash
// is regrouped by today's signature), each row a run without a name, dated
// by its first upload, under its old id; then the counters.
bool migrate_from_schema_1(sqlite3* db, std::string* error) {
  if (!run_sql(db, schema, error) || !add_schema_4(db, error)) return false;
  statement old(db, "SELECT id, text, received, last_received, client, uploads FROM logs "
                    "ORDER BY id");
  statement run(db, "INSERT INTO runs (id, text_id, name, started, received, last_received, "
                    "client, uploads) VALUES (?1, ?2, '', ?3, ?3, ?4, ?5, ?6)");
  if (!old || !run) {
    *error = sqlite3_errmsg(db);
    return false;
  }
  int step;
  while ((step = old.step()) == SQLITE_ROW) {
    int64_t id = old.integer(0);
    auto* data = static_cast<const char*>(sqlite3_column_blob(old.handle, 1));
    received_log log;
    int64_t text_id = 0;
    // Kept whole, as they were taken.
    if (!read_text(std::string(data ? data : "", sqlite3_column_bytes(old.handle, 1)),
                   UINT64_MAX, &log) ||
        !insert_text(db, log, id, &text_id)) {
      *error = "cannot bring log " + std::to_string(id) + " over: " + sqlite3_errmsg(db);
      return false;
    }
    run.bind(1, id);
    run.bind(2, text_id);
    run.bind(3, old.integer(2));
    run.bind(4, old.integer(3));
    run.bind(5, std::string_view(old.text(4)));
    run.bind(6, old.integer(5));
    if (run.step() != SQLITE_DONE) {
      *error = sqlite3_errmsg(db);
      return false;
    }
    sqlite3_reset(run.handle);
  }
  if (step != SQLITE_DONE) {
    *error = sqlite3_errmsg(db);
    return false;
  }
  return run_sql(db, "DROP TABLE logs", error) && run_sql(db, count_runs, error) &&
         count_stored_runs_anew(db, error);
}

// The runs that run_started() dates by their arrival, though their names
// dated them when they were stored (before 2000, or more than a day past
// their arrival), and their counters moved with them: their day's from the
// old day to the new, their version's and crash group's latest (and first)
// times as their runs' are now.
std::string redate_runs_sql() {
  return R"sql(
CREATE TEMP TABLE redated AS
  SELECT runs.id, started AS old, received AS new, uploads, crash_kind != 0 AS crashed,
         coalesce(product, '') AS product, coalesce(version, '') AS version, signature_id
  FROM runs JOIN texts ON texts.id = runs.text_id
  WHERE name != '' AND (started < )sql" +
         std::to_string(earliest_named_run) + " OR started > received + " +
         std::to_string(latest_name_lead) + R"sql();
UPDATE runs SET started = received WHERE id IN (SELECT id FROM temp.redated);
INSERT INTO day_counts (day, runs, crashed, uploads)
  SELECT date(old, 'unixepoch'), -count(*), -sum(crashed), -sum(uploads) FROM temp.redated
  GROUP BY 1
  ON CONFLICT (day) DO UPDATE SET runs = runs + excluded.runs,
    crashed = crashed + excluded.crashed, uploads = uploads + excluded.uploads;
INSERT INTO day_counts (day, runs, crashed, uploads)
  SELECT date(new, 'unixepoch'), count(*), sum(crashed), sum(uploads) FROM temp.redated
  GROUP BY 1
  ON CONFLICT (day) DO UPDATE SET runs = runs + excluded.runs,
    crashed = crashed + excluded.crashed, uploads = uploads + excluded.uploads;
DELETE FROM day_counts WHERE runs = 0 AND uploads = 0;
UPDATE version_counts SET last_started = (
    SELECT max(started) FROM runs JOIN texts ON texts.id = runs.text_id
    WHERE coalesce(product, '') = version_counts.product
      AND coalesce(version, '') = version_counts.version)
  WHERE EXISTS (SELECT 1 FROM temp.redated AS r
                WHERE r.product = version_counts.product AND r.version = version_counts.version);
UPDATE crash_groups SET
    first_seen = (SELECT min(started) FROM runs JOIN texts ON texts.id = runs.text_id
                  WHERE crash_kind != 0 AND texts.signature_id = crash_groups.signature_id),
    last_seen = (SELECT max(started) FROM runs JOIN texts ON texts.id = runs.text_id
                 WHERE crash_kind != 0 AND texts.signature_id = crash_groups.signature_id)
  WHERE signature_id IN (SELECT signature_id FROM temp.redated WHERE crashed);
DROP TABLE temp.redated;
)sql";
}

// Brings a database of schema 2 over, inside the caller's transaction: each
// text, kept there as one stream in parts of 16 MiB, is kept again in
// blocks, with where its traceback lies; then the runs are dated anew.
bool migrate_from_schema_2(sqlite3* db, std::string* error) {
  for (const char* column : {"block_size", "traceback_begin", "traceback_end"}) {
    std::string sql =
        std::string("ALTER TABLE texts ADD COLUMN ") + column + " INTEGER NOT NULL DEFAULT 0";
    if (!run_sql(db, sql.c_str(), error)) return false;
  }
  std::vector<std::pair<int64_t, int64_t>> texts;  // id, kept
  {
    statement all(db, "SELECT id, kept FROM texts ORDER BY id");
    if (!all) return false;
    int step;
    while ((step = all.step()) == SQLITE_ROW) texts.emplace_back(all.integer(0), all.integer(1));
    if (step != SQLITE_DONE) return false;
  }
  statement parts(db, "SELECT data FROM text_parts WHERE text_id = ?1 ORDER BY part");
  statement drop(db, "DELETE FROM text_parts WHERE text_id = ?1");
  statement update(db, "UPDATE texts SET block_size = ?2, traceback_begin = ?3, "
                       "traceback_end = ?4, stored = ?5 WHERE id = ?1");
  if (!parts || !drop || !update) return false;
  for (auto [id, kept] : texts) {
    std::string stream, text;
    parts.bind(1, id);
    int step;
    while ((step = parts.step()) == SQLITE_ROW) {
      auto* data = static_cast<const char*>(sqlite3_column_blob(parts.handle, 0));
      stream.append(data ? data : "", sqlite3_column_bytes(parts.handle, 0));
    }
    sqlite3_reset(parts.handle);
    std::vector<std::string> blocks;
    if (step != SQLITE_DONE || !expand_text(stream, static_cast<uint64_t>(kept), &text) ||
        !compress_blocks(text, &blocks)) {
      *error = "cannot bring the text " + std::to_string(id) + " over";
      return false;
    }
    crash_report crash = find_crash(text);
    drop.bind(1, id);
    update.bind(1, id);
    update.bind(2, int64_t{text_block_size});
    update.bind(3, static_cast<int64_t>(crash.traceback_begin));
    update.bind(4, static_cast<int64_t>(crash.traceback_end));
    update.bind(5, static_cast<int64_t>(stored_bytes(blocks)));
    if (drop.step() != SQLITE_DONE || !insert_blocks(db, id, blocks) ||
        update.step() != SQLITE_DONE) {
      *error = sqlite3_errmsg(db);
      return false;
    }
    sqlite3_reset(drop.handle);
    sqlite3_reset(update.handle);
  }
  return run_sql(db, redate_runs_sql().c_str(), error);
}

// Brings a database of schema 3 over, inside the caller's transaction: each
// text read again, a block at a time, by today's crash finder and header
// reader, its new facts kept (its end by a signal, its errors, the
// machine's context) and, where its crash reads otherwise now, its runs
// moved to the crash they are; then what schema 4 counts.
bool migrate_from_schema_3(sqlite3* db, std::string* error) {
  if (!add_schema_4(db, error) ||
      !run_sql(db, "CREATE TEMP TABLE regrouped (id INTEGER PRIMARY KEY, was_crashed INTEGER, "
                   "old_signature_id TEXT)",
               error)) {
    return false;
  }
  struct stored {
    int64_t id, kept, block_size, kind;
    std::string signature_id;
  };
  std::vector<stored> texts;
  {
    statement all(db, "SELECT id, kept, block_size, crash_kind, signature_id FROM texts "
                      "ORDER BY id");
    if (!all) return false;
    int step;
    while ((step = all.step()) == SQLITE_ROW) {
      texts.push_back(
          {all.integer(0), all.integer(1), all.integer(2), all.integer(3), all.text(4)});
    }
    if (step != SQLITE_DONE) return false;
  }
  statement parts(db, "SELECT data FROM text_parts WHERE text_id = ?1 ORDER BY part");
  statement update(db, R"sql(
    UPDATE texts SET crash_kind = ?2, exception_type = ?3, exception_line = ?4, signature = ?5,
      signature_id = ?6, traceback_begin = ?7, traceback_end = ?8, terminated = ?9, errors = ?10,
      distribution = ?11, libc = ?12, processor = ?13, processors = ?14, memory_mib = ?15,
      locale = ?16
    WHERE id = ?1)sql");
  statement moved(db, "INSERT INTO temp.regrouped (id, was_crashed, old_signature_id) "
                      "VALUES (?1, ?2, ?3)");
  if (!parts || !update || !moved) return false;
  for (const stored& old : texts) {
    std::string text, block;
    parts.bind(1, old.id);
    int step;
    for (int64_t n = 0; (step = parts.step()) == SQLITE_ROW; ++n) {
      auto* data = static_cast<const char*>(sqlite3_column_blob(parts.handle, 0));
      if (!expand_text(std::string_view(data ? data : "", sqlite3_column_bytes(parts.handle, 0)),
                       block_length(static_cast<uint64_t>(old.kept),
                                    static_cast<uint64_t>(old.block_size), n),
                       &block)) {
        step = SQLITE_CORRUPT;
        break;
      }
      text += block;
    }
    sqlite3_reset(parts.handle);
    if (step != SQLITE_DONE || static_cast<int64_t>(text.size()) != old.kept) {
      *error = "cannot bring the text " + std::to_string(old.id) + " over";
      return false;
    }
    crash_report crash = find_crash(text);
    run_header header = parse_run_header(text);
    update.bind(1, old.id);
    update.bind(2, static_cast<int64_t>(crash.kind));
    update.bind(3, std::string_view(crash.exception_type));
    update.bind(4, std::string_view(crash.exception_line));
    update.bind(5, std::string_view(crash.signature));
    update.bind(6, std::string_view(crash.signature_id));
    update.bind(7, static_cast<int64_t>(crash.traceback_begin));
    update.bind(8, static_cast<int64_t>(crash.traceback_end));
    update.bind(9, int64_t{crash.terminated});
    update.bind(10, error_reports(crash));
    update.bind(11, header.distribution);
    update.bind(12, header.libc);
    update.bind(13, header.processor);
    update.bind(14, header.processors);
    update.bind(15, header.memory_mib);
    update.bind(16, header.locale);
    if (update.step() != SQLITE_DONE || !insert_errors(db, old.id, crash)) {
      *error = sqlite3_errmsg(db);
      return false;
    }
    sqlite3_reset(update.handle);
    sqlite3_clear_bindings(update.handle);
    if (static_cast<int64_t>(crash.kind) != old.kind || crash.signature_id != old.signature_id) {
      moved.bind(1, old.id);
      moved.bind(2, int64_t{old.kind != 0});
      moved.bind(3, std::string_view(old.signature_id));
      if (moved.step() != SQLITE_DONE) return false;
      sqlite3_reset(moved.handle);
    }
  }
  return run_sql(db, regroup_runs, error) && count_stored_runs_anew(db, error);
}

// The conditions of the filters that are set, as named parameters, so that
// the plan follows the filters present. A search goes through the
// full-text index: its few texts taken from it, or, when they are many,
// each row's text looked up in it by its id, as the runs are walked in the
// order shown.
std::string filter_conditions(const log_filter& filter, bool search, bool search_each_row) {
  std::string where;
  auto add = [&](bool present, const char* condition) {
    if (present) where += std::string(where.empty() ? " WHERE (" : " AND (") + condition + ")";
  };
  add(filter.product.has_value(), "product = :product COLLATE NOCASE");
  add(filter.version.has_value(), "version = :version COLLATE NOCASE");
  add(filter.signature_id.has_value(),
      "crash_kind != 0 AND signature_id = :signature COLLATE NOCASE");
  add(filter.crashed.has_value(), "(crash_kind != 0) = :crashed");
  // Each row's text is among the newest matching ones (from :newest on,
  // found once by the index, newest first), or, older, looked up alone.
  add(search && search_each_row,
      "(texts.id >= :newest AND texts.id IN (SELECT rowid FROM text_search "
      "WHERE text_search MATCH :search AND rowid >= :newest)) OR (texts.id < :newest "
      "AND EXISTS (SELECT 1 FROM text_search WHERE text_search MATCH :search "
      "AND text_search.rowid = texts.id))");
  add(search && !search_each_row,
      "texts.id IN (SELECT rowid FROM text_search WHERE text_search MATCH :search)");
  add(filter.error_id.has_value(),
      "texts.id IN (SELECT text_id FROM text_errors WHERE signature_id = :error COLLATE NOCASE)");
  add(filter.distribution.has_value(), "distribution = :distribution COLLATE NOCASE");
  add(filter.libc.has_value(), "libc = :libc COLLATE NOCASE");
  return where;
}

// The words of a search as an FTS5 query that means only "all of these
// words": each one a quoted string, so that no input is taken for the
// query language. A NUL parts words too: FTS5 would read a string that
// holds one as unterminated, and the search would fail.
std::optional<std::string> search_query(const std::optional<std::string>& words) {
  if (!words) return std::nullopt;
  constexpr std::string_view between(" \t\0", 3);
  std::string query;
  size_t at = 0;
  while (at < words->size()) {
    size_t begin = words->find_first_not_of(between, at);
    if (begin == std::string::npos) break;
    size_t end = std::min(words->find_first_of(between, begin), words->size());
    if (!query.empty()) query += ' ';
    query += '"';
    for (char c : std::string_view(*words).substr(begin, end - begin)) {
      if (c == '"') query += '"';
      query += c;
    }
    query += '"';
    at = end;
  }
  if (query.empty()) return std::nullopt;
  return query;
}

// The runs joined with their texts; `walked`: the runs the outer loop, in
// the order of their index (CROSS JOIN keeps them outside).
const char* runs_in_order(bool walked) {
  return walked ? " FROM runs INDEXED BY runs_started CROSS JOIN texts ON texts.id = runs.text_id"
                : " FROM runs JOIN texts ON texts.id = runs.text_id";
}

// Binds the filters that the statement names, the search as `words`.
void bind_filter(statement* s, const log_filter& filter, const std::optional<std::string>& words) {
  auto bind = [s](const char* name, const auto& value) {
    if (int index = sqlite3_bind_parameter_index(s->handle, name); index > 0) s->bind(index, value);
  };
  bind(":product", filter.product);
  bind(":version", filter.version);
  bind(":signature", filter.signature_id);
  if (filter.crashed) bind(":crashed", int64_t{*filter.crashed});
  bind(":search", words);
  bind(":error", filter.error_id);
  bind(":distribution", filter.distribution);
  bind(":libc", filter.libc);
}

// The one number that `query` gives once bound, or -1 when it fails.
int64_t count_of(statement* query) {
  return query->step() == SQLITE_ROW ? query->integer(0) : -1;
}

// The versions and the products of each group of `kind` ("crash_group",
// "error_group"), each in order and comma-separated, as two columns.
std::string group_lists(const std::string& kind) {
  std::string out;
  for (const char* column : {"version", "product"}) {
    out += std::string(out.empty() ? "" : ", ") + "(SELECT group_concat(" + column +
           ", ', ') FROM (SELECT " + column + " FROM " + kind + "_" + column +
           "s AS list WHERE list.signature_id = " + kind + "s.signature_id ORDER BY " + column +
           "))";
  }
  return out;
}

class sqlite_log_store final : public log_store {
 public:
  ~sqlite_log_store() override {
    for (sqlite3* reader : idle_readers_) sqlite3_close(reader);
    writer_statements_.reset();
    sqlite3_close(writer_);
  }

  bool open(const std::string& path, std::string* error) {
    path_ = path;
    if (!open_connection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &writer_, error) ||
        !prepare_schema(error)) {
      return false;
    }
    // The first reader now, so that a file that cannot be read shows here.
    reader first(this);
    if (!first.db) *error = reader_error_;
    return first.db != nullptr;
  }

  bool read_only() const override { return read_only_; }

  store_outcome store_log(const received_log& log, const std::string& client,
                          int64_t received) override;
  bool remove_runs_before(int64_t cutoff, int64_t* removed) override;
  bool read_summary(summary* out) override;
  bool read_crash_groups(std::vector<crash_group>* out) override;
  bool read_error_groups(std::vector<error_group>* out) override;
  bool read_logs(const log_filter& filter, log_page* out) override;
  bool read_log(int64_t id, log_row* row, bool* found) override;
  bool read_block(const log_row& row, int64_t block, std::string* text) override;

 private:
  // A reader connection for one query, given back to the pool after it.
  struct reader {
    sqlite_log_store* store;
    sqlite3* db = nullptr;
    explicit reader(sqlite_log_store* store) : store(store), db(store->take_reader()) {}
    ~reader() {
      if (db) store->give_back(db);
    }
    reader(const reader&) = delete;
    reader& operator=(const reader&) = delete;
  };

  sqlite3* take_reader() {
    {
      std::lock_guard lock(pool_lock_);
      if (!idle_readers_.empty()) {
        sqlite3* db = idle_readers_.back();
        idle_readers_.pop_back();
        return db;
      }
    }
    sqlite3* db = nullptr;
    std::string error;
    if (!open_connection(path_, SQLITE_OPEN_READONLY, &db, &error)) {
      std::lock_guard lock(pool_lock_);
      reader_error_ = error;
      return nullptr;
    }
    return db;
  }
  void give_back(sqlite3* db) {
    std::lock_guard lock(pool_lock_);
    idle_readers_.push_back(db);
  }

  bool prepare_schema(std::string* error);
  void write_batch(const std::vector<pending_upload*>& batch);

  std::string path_;
  sqlite3* writer_ = nullptr;
  std::mutex write_lock_;  // one write at a time on the writer
  std::optional<statement_cache> writer_statements_{std::in_place};
  group_commit batches_{default_batch_bytes,
                        [this](const std::vector<pending_upload*>& batch) { write_batch(batch); }};
  bool read_only_ = false;
  std::mutex pool_lock_;
  std::vector<sqlite3*> idle_readers_;
  std::string reader_error_;
};

bool sqlite_log_store::prepare_schema(std::string* error) {
  sqlite3* db = writer_;
  // The first read of the file: this is where a file that is no database
  // shows.
  std::string mode, version;
  if (!query_value(db, "PRAGMA journal_mode", &mode, error)) return false;
  read_only_ = sqlite3_db_readonly(db, "main") == 1;
  // Switching is a write; a read-only file is read in whatever mode it is.
  if (mode != "wal" && !read_only_) {
    if (!query_value(db, "PRAGMA journal_mode = WAL", &mode, error)) return false;
    if (mode != "wal") {
      *error = "cannot switch the database to WAL mode (journal mode is " + mode + ")";
      return false;
    }
  }
  if (!query_value(db, "PRAGMA user_version", &version, error)) return false;
  const std::string ours = std::to_string(sqlite_schema_version);
  if (version != "0" && version != "1" && version != "2" && version != "3" && version != "4" &&
      version != ours) {
    *error = "the database has schema version " + version + ", this collector knows " + ours;
    return false;
  }
  if (read_only_) {
    if (version != ours) {
      *error = "the database has schema version " + version +
               " and is read-only, so it cannot be brought to version " + ours;
      return false;
    }
    return run_sql(db, "SELECT id FROM runs LIMIT 0", error);
  }
  // A commit is on disk before the launcher hears 200 and deletes its log.
  if (!run_sql(db, "PRAGMA synchronous = FULL", error)) return false;
  if (version == ours) return true;
  {
    write_transaction transaction(db, error);
    if (!transaction.open) return false;
    // Read again inside the transaction: another collector may have
    // prepared the file meanwhile.
    if (!query_value(db, "PRAGMA user_version", &version, error)) return false;
    if (version == ours) return true;
    // Each schema's step brings a database to the next one.
    bool ok = version == "0"   ? run_sql(db, schema, error) && add_schema_4(db, error)
              : version == "1" ? migrate_from_schema_1(db, error)
              : version == "4" ? true
                               : (version == "3" || migrate_from_schema_2(db, error)) &&
                                     migrate_from_schema_3(db, error);
    if (!ok || !run_sql(db, schema_5, error) ||
        !run_sql(db, ("PRAGMA user_version = " + ours).c_str(), error) ||
        !transaction.commit(error)) {
      return false;
    }
    // Schema 5 only adds; the older ones leave free pages behind.
    if (version == "0" || version == "4") return true;
  }
  // The texts of the old form leave free pages behind. The logs are safe
  // without giving them back (VACUUM needs room for a copy).
  std::string ignored;
  run_sql(db, "VACUUM", &ignored);
  return true;
}

store_outcome sqlite_log_store::store_log(const received_log& log, const std::string& client,
                                          int64_t received) {
  return batches_.store(log, client, received);
}

// One upload's run and counters, inside the caller's transaction: its
// outcome's row and count, or false with the reason in `error`.
bool write_upload(connection db, pending_upload* upload, std::string* error) {
  const received_log& log = *upload->log;
  store_outcome& outcome = upload->outcome;
  auto failed = [&] {
    *error = sqlite3_errmsg(db);
    return false;
  };
  int64_t text_id = 0;
  {
    statement find(db, "SELECT id FROM texts WHERE hash = ?1");
    if (!find) return failed();
    find.bind(1, std::string_view(log.hash));
    int step = find.step();
    if (step == SQLITE_ROW) text_id = find.integer(0);
    else if (step != SQLITE_DONE) return failed();
  }
  if (text_id == 0 && !insert_text(db, log, 0, &text_id)) return failed();

  statement run(db, R"sql(
    INSERT INTO runs (text_id, name, started, received, last_received, client, uploads)
    VALUES (?1, ?2, ?3, ?4, ?4, ?5, 1)
    ON CONFLICT (text_id, name) DO UPDATE SET uploads = uploads + 1,
                                              last_received = excluded.received
    RETURNING id, uploads, started)sql");
  if (!run) return failed();
  run.bind(1, text_id);
  run.bind(2, std::string_view(log.name ? log.name->text : ""));
  run.bind(3, run_started(log.name, upload->received));
  run.bind(4, upload->received);
  run.bind(5, std::string_view(*upload->client));
  if (run.step() != SQLITE_ROW) return failed();
  outcome.id = run.integer(0);
  outcome.uploads = run.integer(1);
  int64_t started = run.integer(2);
  if (run.step() != SQLITE_DONE) return failed();
  return count_upload(db, log, started, outcome.uploads == 1) || failed();
}

// The uploads of `batch` in one transaction; when any of them fails, or
// the commit does, none is kept and each outcome says why.
bool write_together(connection db, const std::vector<pending_upload*>& batch) {
  std::string error;
  bool written = false;
  {
    write_transaction transaction(db, &error);
    written = transaction.open;
    for (pending_upload* upload : batch) written = written && write_upload(db, upload, &error);
    written = written && transaction.commit(&error);
  }
  for (pending_upload* upload : batch) {
    store_outcome& outcome = upload->outcome;
    if (!written) outcome = {.error = error};
    else outcome.result = outcome.uploads == 1 ? store_result::stored : store_result::duplicate;
  }
  return written;
}

void sqlite_log_store::write_batch(const std::vector<pending_upload*>& batch) {
  std::lock_guard lock(write_lock_);
  if (read_only_) {
    for (pending_upload* upload : batch) upload->outcome.error = "the database is read-only";
    return;
  }
  // One upload that fails (a full disk, a value too large) must not fail
  // the others: a batch that fails is written again an upload at a time.
  const connection db(writer_, &*writer_statements_);
  if (batch.size() > 1 && write_together(db, batch)) return;
  for (pending_upload* upload : batch) write_together(db, {upload});
}

bool sqlite_log_store::remove_runs_before(int64_t cutoff, int64_t* removed) {
  std::lock_guard lock(write_lock_);
  sqlite3* db = writer_;
  std::string error;
  if (read_only_) return false;
  write_transaction transaction(db, &error);
  if (!transaction.open ||
      !run_sql(db, "CREATE TEMP TABLE IF NOT EXISTS gone (id INTEGER PRIMARY KEY); "
                   "DELETE FROM temp.gone",
               &error)) {
    return false;
  }
  // The texts of the runs that go, then those of them that another run
  // still keeps taken back.
  const char* steps[] = {
      "INSERT OR IGNORE INTO temp.gone SELECT text_id FROM runs WHERE started < ?1",
      "DELETE FROM runs WHERE started < ?1",
      "DELETE FROM temp.gone WHERE id IN (SELECT text_id FROM runs)",
      "DELETE FROM text_search WHERE rowid IN (SELECT id FROM temp.gone)",
      "DELETE FROM text_parts WHERE text_id IN (SELECT id FROM temp.gone)",
      "DELETE FROM text_errors WHERE text_id IN (SELECT id FROM temp.gone)",
      "DELETE FROM texts WHERE id IN (SELECT id FROM temp.gone)",
  };
  for (const char* sql : steps) {
    statement step(db, sql);
    if (!step) return false;
    if (sqlite3_bind_parameter_count(step.handle) == 1) step.bind(1, cutoff);
    if (step.step() != SQLITE_DONE) return false;
    if (sql == steps[1]) *removed = sqlite3_changes64(db);
  }
  return transaction.commit(&error);
}

bool sqlite_log_store::read_summary(summary* out) {
  reader connection(this);
  if (!connection.db) return false;
  sqlite3* db = connection.db;
  read_transaction snapshot(db);
  statement totals(db, "SELECT coalesce(sum(runs), 0), coalesce(sum(crashed), 0), "
                       "coalesce(sum(uploads), 0), coalesce(sum(terminated), 0), "
                       "coalesce(sum(errors), 0) FROM day_counts");
  statement versions(db, "SELECT product, version, runs, crashed, terminated, errors "
                         "FROM version_counts ORDER BY last_started DESC, version DESC");
  statement days(db, "SELECT day, runs, crashed, terminated, errors FROM day_counts "
                     "WHERE runs > 0 ORDER BY day");
  if (!snapshot.open || !totals || !versions || !days || totals.step() != SQLITE_ROW) {
    return false;
  }
  out->runs = totals.integer(0);
  out->crashed = totals.integer(1);
  out->uploads = totals.integer(2);
  out->terminated = totals.integer(3);
  out->errors = totals.integer(4);
  int step;
  while ((step = versions.step()) == SQLITE_ROW) {
    out->versions.push_back({versions.text(0), versions.text(1), versions.integer(2),
                             versions.integer(3), versions.integer(4), versions.integer(5)});
  }
  if (step != SQLITE_DONE) return false;
  while ((step = days.step()) == SQLITE_ROW) {
    out->days.push_back(
        {days.text(0), days.integer(1), days.integer(2), days.integer(3), days.integer(4)});
  }
  return step == SQLITE_DONE;
}

// The groups of `kind` ("crash_group", "error_group"), as `columns` and
// their lists, in `order`, each read by `read`.
template <class Group, class Read>
bool read_groups(sqlite3* db, const std::string& kind, const char* columns, const char* order,
                 Read read, std::vector<Group>* out) {
  if (!db) return false;
  statement groups(db, (std::string("SELECT ") + columns + ", " + group_lists(kind) + " FROM " +
                        kind + "s ORDER BY " + order + ", last_seen DESC, signature_id")
                           .c_str());
  if (!groups) return false;
  int step;
  while ((step = groups.step()) == SQLITE_ROW) out->push_back(read(groups));
  return step == SQLITE_DONE;
}

bool sqlite_log_store::read_crash_groups(std::vector<crash_group>* out) {
  reader connection(this);
  return read_groups(connection.db, "crash_group", crash_group_columns, "runs DESC",
                     read_crash_group<statement>, out);
}

bool sqlite_log_store::read_error_groups(std::vector<error_group>* out) {
  reader connection(this);
  return read_groups(connection.db, "error_group", error_group_columns, "reports DESC",
                     read_error_group<statement>, out);
}

bool sqlite_log_store::read_logs(const log_filter& filter, log_page* out) {
  reader connection(this);
  if (!connection.db) return false;
  sqlite3* db = connection.db;
  read_transaction snapshot(db);
  if (!snapshot.open) return false;
  const std::optional<std::string> words = search_query(filter.search);
  const bool other_filters = filter.product || filter.version || filter.signature_id ||
                             filter.crashed || filter.error_id || filter.distribution ||
                             filter.libc;
  const bool filtered = words || other_filters;
  // Past this many matches a list's count stops, and its rows are found
  // by walking the runs in the order shown; up to it, from the filters'
  // indexes, then put in order.
  const int64_t bound = filter.offset + counted_matches;
  bool many = true, many_texts = false;
  int64_t newest = 0;  // the oldest of the newest matching texts, the bound's worth
  if (words) {
    statement texts(db, "SELECT count(*), coalesce(min(rowid), 0) FROM (SELECT rowid "
                        "FROM text_search WHERE text_search MATCH :search "
                        "ORDER BY rowid DESC LIMIT :bound)");
    if (!texts) return false;
    bind_filter(&texts, filter, words);
    texts.bind(sqlite3_bind_parameter_index(texts.handle, ":bound"), bound + 1);
    int64_t found = count_of(&texts);
    if (found < 0) return false;
    many_texts = found > bound;
    newest = many_texts ? texts.integer(1) : 0;
  }
  auto bind_all = [&](statement* s) {
    bind_filter(s, filter, words);
    if (int index = sqlite3_bind_parameter_index(s->handle, ":newest"); index > 0) {
      s->bind(index, newest);
    }
  };
  if (!filtered) {
    statement stored(db, "SELECT runs FROM stored_runs");
    if (!stored || (out->total = count_of(&stored)) < 0) return false;
  } else if (many_texts && !other_filters) {
    // Each text is one run at least: past the bound already.
    out->total = bound;
    out->more = true;
  } else {
    // Many texts of the search: counted in the order shown, where the
    // newest of them come first.
    statement count(db, (std::string("SELECT count(*) FROM (SELECT 1") + runs_in_order(many_texts) +
                         filter_conditions(filter, words.has_value(), many_texts) +
                         (many_texts ? " ORDER BY started DESC, runs.id DESC" : "") +
                         " LIMIT :bound)")
                            .c_str());
    if (!count) return false;
    bind_all(&count);
    count.bind(sqlite3_bind_parameter_index(count.handle, ":bound"), bound + 1);
    int64_t found = count_of(&count);
    if (found < 0) return false;
    many = found > bound;
    out->total = std::min(found, bound);
    out->more = many;
  }
  // Many: the runs in the order of their index, each checked (CROSS JOIN
  // keeps them the outer loop); few: the matches sorted, the index of the
  // order left aside (the unary +).
  statement rows(db, (std::string("SELECT ") + log_row_columns + runs_in_order(many) +
                      filter_conditions(filter, words.has_value(), many) +
                      (many ? " ORDER BY started DESC, runs.id DESC"
                            : " ORDER BY +started DESC, +runs.id DESC") +
                      " LIMIT :limit OFFSET :offset")
                         .c_str());
  if (!rows) return false;
  bind_all(&rows);
  rows.bind(sqlite3_bind_parameter_index(rows.handle, ":limit"), filter.limit);
  rows.bind(sqlite3_bind_parameter_index(rows.handle, ":offset"), filter.offset);
  int step;
  while ((step = rows.step()) == SQLITE_ROW) out->rows.push_back(read_log_row(rows));
  return step == SQLITE_DONE;
}

bool sqlite_log_store::read_log(int64_t id, log_row* row, bool* found) {
  reader connection(this);
  if (!connection.db) return false;
  statement one(connection.db,
                (std::string("SELECT ") + log_row_columns +
                 " FROM runs JOIN texts ON texts.id = runs.text_id WHERE runs.id = ?1")
                    .c_str());
  if (!one) return false;
  statement errors(connection.db, R"sql(
    SELECT exception_type, exception_line, signature, signature_id, reports FROM text_errors
    WHERE text_id = ?1 ORDER BY reports DESC, signature_id)sql");
  if (!errors) return false;
  read_transaction snapshot(connection.db);
  one.bind(1, id);
  int step = one.step();
  *found = step == SQLITE_ROW;
  if (step != SQLITE_ROW) return step == SQLITE_DONE;
  *row = read_log_row(one);
  errors.bind(1, row->text_id);
  while ((step = errors.step()) == SQLITE_ROW) {
    row->errors.push_back(
        {errors.text(0), errors.text(1), errors.text(2), errors.text(3), errors.integer(4)});
  }
  return step == SQLITE_DONE;
}

bool sqlite_log_store::read_block(const log_row& row, int64_t block, std::string* text) {
  reader connection(this);
  if (!connection.db) return false;
  statement part(connection.db, "SELECT data FROM text_parts WHERE text_id = ?1 AND part = ?2");
  if (!part) return false;
  part.bind(1, row.text_id);
  part.bind(2, block);
  if (part.step() != SQLITE_ROW) return false;
  auto* data = static_cast<const char*>(sqlite3_column_blob(part.handle, 0));
  return expand_text(std::string_view(data ? data : "", sqlite3_column_bytes(part.handle, 0)),
                     block_length(static_cast<uint64_t>(row.kept),
                                  static_cast<uint64_t>(row.block_size), block),
                     text);
}

}  // namespace

std::unique_ptr<log_store> open_sqlite_store(const std::string& path, std::string* error) {
  auto store = std::make_unique<sqlite_log_store>();
  std::string reason;
  if (!store->open(path, &reason)) {
    *error = "cannot open the database " + path + ": " + reason;
    return nullptr;
  }
  return store;
}
