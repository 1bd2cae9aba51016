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

// Creates this run's log, never over an existing file and never visible
// under its name before it is locked, and makes it the run log: 0, 122 when
// the name does not fit, 161 when a join fails, or the creation's code.
platform::error_code open_run_log();

// Whether `name` has the shape of the names that open_run_log makes.
bool is_run_log_name(const char16_t* name);

// Makes this run's log durable if it is still in the log directory; its
// close did not, since a log that the exit delivers and deletes needs it not.
void make_run_log_durable();
