// Where the run logs live and what each is called.
#pragma once
#include "platform/error_codes.h"
#include "platform/wide.h"

// The application-data folder, then company, product and "logs"; holds the
// path as far as it got when a level fails.
extern char16_t log_directory[platform::MAX_PATH_UNITS];
// This run's log file name alone, made from the UTC time of opening.
extern char16_t log_file_name[platform::MAX_PATH_UNITS];

// Extends log_directory (which holds the application-data folder) by the
// three levels, creating each: 0, 161 when a join fails, or the creation's code.
platform::error_code make_log_directory(const char16_t* company, const char16_t* product);

// Creates this run's log, never over an existing file, and makes it the run
// log: 0, 122 when the name does not fit, 161 when the join fails, or the
// creation's code.
platform::error_code open_run_log();
