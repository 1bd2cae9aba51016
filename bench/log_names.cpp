/*
 * Splits an index into seconds after a fixed start and leftover milliseconds: 2500 gives 2 and
 * 500.
 */
#include "log_names.h"

#include "support/fake_clock.h"

namespace {

// 2026-12-21 00:00:00 UTC.
constexpr int64_t first_run = 1797811200;
constexpr uint32_t per_second = 1000;

}  // namespace

std::string pending_log_name(uint32_t index) {
  return run_log_name_at(first_run + index / per_second, static_cast<int>(index % per_second));
}
