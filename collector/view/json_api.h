// The web view's data as JSON, under /api/. Every string is escaped.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "collector/store/log_store.h"

std::string summary_json(const summary& totals);
std::string crash_groups_json(const std::vector<crash_group>& groups);
std::string error_groups_json(const std::vector<error_group>& groups);
std::string logs_json(const log_page& page);
// One run's facts, its non-fatal errors and `shown`, its kept text's first bytes (at most
// longest_shown_text).
std::string log_json(const log_row& row, std::string_view shown);
std::string error_json(std::string_view message);
