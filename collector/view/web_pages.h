// The web view: whole HTML pages with their styles and charts inline, so
// that a page needs nothing from anywhere else and runs no script. Every
// value that came from a client is escaped.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "collector/store/log_store.h"

// Days that the chart of runs and crashes shows, ending today or on the
// last day with runs, whichever is later.
inline constexpr int chart_days = 30;

std::string dashboard_page(const summary& totals, const std::vector<crash_group>& groups,
                           const std::vector<error_group>& errors, int64_t now);
std::string crashes_page(const std::vector<crash_group>& groups);
std::string errors_page(const std::vector<error_group>& groups);
std::string logs_page(const log_filter& filter, const log_page& page);
// One run's log: its facts (the machine's context and its non-fatal errors
// among them), `traceback` (the kept text's, from the row's traceback_begin,
// at most longest_shown_text of it: a traceback, or a fatal signal's report
// with every thread's Python stack and the native frames) and `shown` (the
// kept text's first bytes, at most longest_shown_text), the traceback
// marked.
std::string log_text_page(const log_row& row, std::string_view shown, std::string_view traceback);
std::string error_page(int status, std::string_view message);

// The SVG chart of runs and crashes per day.
std::string runs_chart(const std::vector<day_row>& days, int64_t now);
