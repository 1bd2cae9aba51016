// Text that reads like a product's run log: the launcher's header and
// start-up lines, the application's own lines through stub.log, and now and
// then a captured traceback. Deterministic for a seed, so that every run of
// the benchmarks compresses the same bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Exactly `size` bytes of run-log text, CR LF line ends (the last line may
// be cut short to fit).
std::string run_log_text(size_t size, uint64_t seed);
