// The store of received logs, as the upload handler and the web view see
// it; each database the collector can use implements it
// (sqlite_log_store.h, postgres_log_store.h).
//
// A text is kept once, compressed; a run is one (text, run name) pair, so
// that two runs with the same text are two runs and a log sent again counts
// once. The dashboard's figures are counters kept up to date with each
// upload, never a scan of the texts.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "collector/intake/received_log.h"

enum class store_result { stored, duplicate, unavailable };

struct store_outcome {
  store_result result = store_result::unavailable;
  int64_t id = 0;       // the run's row
  int64_t uploads = 0;  // how often the run's log has been received, this time included
  std::string error;    // why the store could not write
};

// Beside the runs and those that crashed: those ended from outside
// (terminated, not crashed) and the non-fatal errors' reports, which never
// make a run crashed.
struct version_row {
  std::string product, version;
  int64_t runs = 0, crashed = 0, terminated = 0, errors = 0;
};

struct day_row {
  std::string day;  // YYYY-MM-DD, UTC: the day the run started
  int64_t runs = 0, crashed = 0, terminated = 0, errors = 0;
};

struct summary {
  int64_t runs = 0, crashed = 0, uploads = 0, terminated = 0, errors = 0;
  std::vector<version_row> versions;  // the one seen last first
  std::vector<day_row> days;          // oldest first, days with runs only
};

struct crash_group {
  std::string signature_id, signature, exception_type, example;  // example: the latest line
  crash_kind kind = crash_kind::traceback;
  std::string versions, products;  // comma-separated
  int64_t count = 0, first_seen = 0, last_seen = 0;  // runs, and their times
};

// The non-fatal errors of one signature, over every run.
struct error_group {
  std::string signature_id, signature, exception_type, example;  // example: the latest line
  std::string versions, products;                                // comma-separated
  int64_t reports = 0, runs = 0, first_seen = 0, last_seen = 0;  // times: of the runs
};

// Matches are case-insensitive (ASCII). `search` holds words that must all
// be in the text's excerpt (its head, traceback and tail); `error_id` is a
// signature of the run's non-fatal errors.
struct log_filter {
  std::optional<std::string> product, version, signature_id, search, error_id;
  std::optional<std::string> distribution, libc;  // the machine's context
  std::optional<bool> crashed;
  int64_t limit = 100, offset = 0;
};

struct log_row {
  int64_t id = 0;  // the run
  int64_t started = 0;  // the run's time: run_started() of its name and first upload
  int64_t received = 0, last_received = 0, uploads = 0;
  int64_t size = 0, kept = 0;  // bytes sent, bytes kept
  std::string client, name;    // name: "" when the upload carried none
  std::optional<std::string> product, version;
  std::optional<int64_t> major_version, minor_version, product_type, suite_mask, bitness;
  std::optional<std::string> distribution, libc, processor, locale;
  std::optional<int64_t> processors, memory_mib;
  bool crashed = false;
  crash_kind kind = crash_kind::none;
  // When terminated, exception_type names the signal and exception_line is
  // the launcher's line.
  bool terminated = false;
  std::string exception_type, exception_line, signature, signature_id;
  int64_t error_reports = 0;
  std::vector<error_report> errors;  // read by read_log only
  // Where its kept text is: the text's row, its blocks' size, and the
  // traceback's bytes in it (none when begin == end).
  int64_t text_id = 0, block_size = 0, traceback_begin = 0, traceback_end = 0;
};

// How many runs a filtered list counts past its offset at most, so that a
// page costs the same whatever the store holds.
inline constexpr int64_t counted_matches = 1000;

struct log_page {
  int64_t total = 0;  // rows matching the filter; with `more`, only a bound
  bool more = false;  // more than `total` match (the count stopped there)
  std::vector<log_row> rows;
};

class log_store {
 public:
  virtual ~log_store() = default;

  // True when every upload is refused (the database cannot be written).
  virtual bool read_only() const = 0;

  // Keeps one received log, `received` in seconds since 1970 (UTC), as a
  // run of its own unless the same text with the same name (or, both
  // without one, the same text) is stored already, which is counted.
  // Everything of it, counters included, is committed together or not at
  // all.
  virtual store_outcome store_log(const received_log& log, const std::string& client,
                                  int64_t received) = 0;

  // Deletes the runs that started before `cutoff` (seconds since 1970) and
  // the texts that no run keeps any more; the counters keep what they
  // counted. `*removed` gets the number of runs deleted.
  virtual bool remove_runs_before(int64_t cutoff, int64_t* removed) = 0;

  // The queries of the web view; each returns false when the store cannot
  // be read. They may run on many threads at once.
  virtual bool read_summary(summary* out) = 0;
  virtual bool read_crash_groups(std::vector<crash_group>* out) = 0;
  virtual bool read_error_groups(std::vector<error_group>* out) = 0;
  // The runs of `filter`, latest first. Unfiltered, the total is every run
  // stored; filtered, it is counted up to the offset and counted_matches
  // more.
  virtual bool read_logs(const log_filter& filter, log_page* out) = 0;
  // The run's facts. `*found` is false when there is no run `id`.
  virtual bool read_log(int64_t id, log_row* row, bool* found) = 0;
  // Block `block` of the kept text of `row`, expanded. Each block is read
  // on its own, in a read of its own, so that a reader that takes its time
  // holds nothing of the store back (SQLite's checkpoints, PostgreSQL's
  // vacuum). False when the store cannot be read, or when the text is gone
  // (the runs that kept it deleted since the row was read).
  virtual bool read_block(const log_row& row, int64_t block, std::string* text) = 0;

  // The kept text of `row` from byte `begin` to `end` (or its end), read a
  // block at a time.
  bool read_text(const log_row& row, uint64_t begin, uint64_t end, std::string* text);
};
