// The store in one SQLite database file in WAL mode: one writer connection,
// and a reader connection for each thread that reads at the same time, so
// that readers wait neither for each other nor for the writer.
#pragma once
#include <memory>
#include <string>

#include "collector/store/log_store.h"

// The schema this collector writes. A database of schema 1 (one row per
// text, texts uncompressed), 2 (each text one compressed stream), 3
// (before fatal signals, terminations and non-fatal errors were read) or 4
// (before the count of the runs stored) is brought over in place when
// opened; a newer one is refused.
inline constexpr int sqlite_schema_version = 5;

// Opens or creates the database at `path`; a null pointer, with the reason
// in `error`, when it cannot be opened, is not a database, or is not ours.
// Logs of an older schema are brought over kept whole (they were taken
// whole), regrouped by today's signatures.
std::unique_ptr<log_store> open_sqlite_store(const std::string& path, std::string* error);
