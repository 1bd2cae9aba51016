// Names of the pending logs that the benchmarks make: run-log names that the
// collector accepts, for any count of logs.
#pragma once
#include <cstdint>
#include <string>

// The name of the index-th log: a run opened one millisecond after the one
// before, from 2026-12-21 00:00:00 UTC on, so that the names sort in the
// order of their indices.
std::string pending_log_name(uint32_t index);
