// The store in a PostgreSQL database, which several collectors share: the
// same tables and meaning as the SQLite store, a bounded pool of
// connections, and each upload one transaction that also moves the
// dashboard's counters.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include "collector/store/log_store.h"

// The schema this collector writes. A database of schema 1 (each text one
// compressed stream), 2 (before fatal signals, terminations and non-fatal
// errors were read) or 3 (before the count of the runs stored) is brought
// over in place when opened; a newer one is refused.
inline constexpr int postgres_schema_version = 4;

// Whether `db` names a PostgreSQL database (a libpq connection URI,
// postgresql://... or postgres://...) rather than an SQLite file.
bool is_postgres_uri(const std::string& db);

// Connects to the database `uri` and creates the schema or checks the one
// there; a null pointer, with the reason in `error` (the URI's password
// left out), when the server cannot be reached or the schema is not ours.
// At most `connections` connections are open at once: as many as the
// server has threads that use the store.
std::unique_ptr<log_store> open_postgres_store(const std::string& uri, size_t connections,
                                               std::string* error);
