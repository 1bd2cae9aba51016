// The store of received logs: one SQLite database in WAL mode, so that the
// web view reads while uploads write. Each distinct log text is kept once;
// the same text uploaded again (a log the launcher kept) is counted.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

struct log_store {
  sqlite3* writer = nullptr;
  sqlite3* reader = nullptr;
  std::mutex write_lock, read_lock;  // one statement at a time on each
  bool read_only = false;            // every upload is then refused
};

// Opens or creates the database at `path`. False, with the reason in
// `error`, when it cannot be opened, is not a database, or is not ours.
bool open_store(const std::string& path, log_store* store, std::string* error);
void close_store(log_store* store);

enum class store_result { stored, duplicate, unavailable };

struct store_outcome {
  store_result result = store_result::unavailable;
  int64_t id = 0;       // the log's row
  int64_t uploads = 0;  // how often it has been received, this time included
  bool crashed = false;
  std::string version;  // for the caller's log line
  std::string error;    // why the store could not write
};

// Keeps one received log with the facts read from it. `received` is in
// seconds since 1970 (UTC).
store_outcome store_log(log_store* store, std::string_view text, const std::string& client,
                        int64_t received);

struct version_row {
  std::string product, version;
  int64_t runs = 0, crashed = 0;
};

struct day_row {
  std::string day;  // YYYY-MM-DD, UTC
  int64_t runs = 0, crashed = 0;
};

struct summary {
  int64_t runs = 0, crashed = 0, uploads = 0;
  std::vector<version_row> versions;  // newest first
  std::vector<day_row> days;          // oldest first, days with runs only
};

struct crash_group {
  std::string signature_id, signature, exception_type, example;  // example: an exception line
  std::string versions;                                           // comma-separated
  int64_t count = 0, first_seen = 0, last_seen = 0;
};

struct log_filter {
  std::optional<std::string> product, version, signature_id;
  std::optional<bool> crashed;
  int64_t limit = 100, offset = 0;
};

struct log_row {
  int64_t id = 0, received = 0, last_received = 0, uploads = 0, size = 0;
  std::string client;
  std::optional<std::string> product, version;
  std::optional<int64_t> major_version, minor_version, product_type, suite_mask, bitness;
  bool crashed = false;
  std::string exception_type, exception_line, signature, signature_id;
};

struct log_page {
  int64_t total = 0;  // rows matching the filter
  std::vector<log_row> rows;
};

// The queries of the web view. Each returns false when the database cannot
// be read.
bool read_summary(log_store* store, summary* out);
bool read_crash_groups(log_store* store, std::vector<crash_group>* out);
bool read_logs(log_store* store, const log_filter& filter, log_page* out);
// `*found` is false when there is no log `id`.
bool read_log(log_store* store, int64_t id, log_row* row, std::string* text, bool* found);
