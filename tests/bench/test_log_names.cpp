// The pending logs' names that the sweep benchmark makes: each one a run's
// name that the collector takes, for any count of logs, in index order.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "log_names.h"
#include "platform/utf.h"
#include "runlog/run_log_name.h"

namespace {

TEST(PendingLogNames, RunNamesInIndexOrderForAnyCount) {
  // (index, its name): past a second's thousand milliseconds, a day, a
  // month's end and the largest index.
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "2026-12-21_00.00.00.000000.log"},
      {999, "2026-12-21_00.00.00.000999.log"},
      {1000, "2026-12-21_00.00.01.000000.log"},
      {86'400'000, "2026-12-22_00.00.00.000000.log"},
      {950'400'123, "2027-01-01_00.00.00.000123.log"},
      {UINT32_MAX, "2027-02-08_17.02.47.000295.log"},
  };
  std::string previous;
  for (const auto& [index, expected] : cases) {
    std::string name = pending_log_name(index);
    EXPECT_EQ(name, expected) << index;
    EXPECT_TRUE(is_run_log_name(platform::path_from_system(name.c_str()).c_str())) << name;
    EXPECT_LT(previous, name);
    previous = name;
  }
  for (uint32_t index = 1; index < 5000; ++index)
    ASSERT_LT(pending_log_name(index - 1), pending_log_name(index)) << index;
}

}  // namespace
