// A run's row as both stores select it (its run joined with its text), and
// the row read from a result of those columns; the same for the groups of
// crashes and of errors, each followed by its versions and its products.
#pragma once
#include "collector/store/log_store.h"

// read_log_row reads these by position, 0 (runs.id) to 32 (locale), so a column added, removed or
// moved here must change its indexes too. The two ids carry their table's name because runs and
// texts both have an `id`.
inline constexpr const char* log_row_columns =
    "runs.id, started, received, last_received, uploads, size, kept, client, name, product, "
    "version, major_version, minor_version, product_type, suite_mask, bitness, crash_kind, "
    "exception_type, exception_line, signature, signature_id, texts.id, block_size, "
    "traceback_begin, traceback_end, terminated, errors, distribution, libc, processor, "
    "processors, memory_mib, locale";

// `Result` gives column i as integer(i), text(i), optional_integer(i) and
// optional_text(i).
template <typename Result>
log_row read_log_row(const Result& r) {
  log_row row;
  row.id = r.integer(0);
  row.started = r.integer(1);
  row.received = r.integer(2);
  row.last_received = r.integer(3);
  row.uploads = r.integer(4);
  row.size = r.integer(5);
  row.kept = r.integer(6);
  row.client = r.text(7);
  row.name = r.text(8);
  // The optional readers keep a fact the log did not give (NULL) apart from an empty text or a
  // zero.
  row.product = r.optional_text(9);
  row.version = r.optional_text(10);
  row.major_version = r.optional_integer(11);
  row.minor_version = r.optional_integer(12);
  row.product_type = r.optional_integer(13);
  row.suite_mask = r.optional_integer(14);
  row.bitness = r.optional_integer(15);
  row.kind = static_cast<crash_kind>(r.integer(16));
  // Derived from the kind instead of read from a column, so the two cannot disagree.
  row.crashed = row.kind != crash_kind::none;
  row.exception_type = r.text(17);
  row.exception_line = r.text(18);
  row.signature = r.text(19);
  row.signature_id = r.text(20);
  row.text_id = r.integer(21);
  row.block_size = r.integer(22);
  row.traceback_begin = r.integer(23);
  row.traceback_end = r.integer(24);
  row.terminated = r.integer(25) != 0;
  // Only the number of reports comes with the row; `row.errors` stays empty here.
  row.error_reports = r.integer(26);
  row.distribution = r.optional_text(27);
  row.libc = r.optional_text(28);
  row.processor = r.optional_text(29);
  row.processors = r.optional_integer(30);
  row.memory_mib = r.optional_integer(31);
  row.locale = r.optional_text(32);
  return row;
}

// Columns 0 to 7 of a group. The query must add the versions and the products after them, as
// columns 8 and 9, which read_crash_group expects.
inline constexpr const char* crash_group_columns =
    "signature_id, signature, exception_type, crash_kind, runs, first_seen, last_seen, example";
// Differs from the crash groups' list at column 3, which is the reports' count here and the crash
// kind there.
inline constexpr const char* error_group_columns =
    "signature_id, signature, exception_type, reports, runs, first_seen, last_seen, example";

template <typename Result>
crash_group read_crash_group(const Result& r) {
  crash_group group;
  group.signature_id = r.text(0);
  group.signature = r.text(1);
  group.exception_type = r.text(2);
  group.kind = static_cast<crash_kind>(r.integer(3));
  group.count = r.integer(4);
  group.first_seen = r.integer(5);
  group.last_seen = r.integer(6);
  group.example = r.text(7);
  group.versions = r.text(8);
  group.products = r.text(9);
  return group;
}

template <typename Result>
error_group read_error_group(const Result& r) {
  // Filled in error_group's member order, not the columns': the texts come first, so columns 7 to
  // 9 precede the integers 3 to 6. Reordering members of the same type would still compile and mix
  // up the values.
  return {r.text(0),    r.text(1),    r.text(2),    r.text(7),    r.text(8),
          r.text(9),    r.integer(3), r.integer(4), r.integer(5), r.integer(6)};
}
