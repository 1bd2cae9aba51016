// The top-level modules of the embedded interpreter's standard library
// (its sys.stdlib_module_names, read when the collector is built), so that
// a crash signature can skip the frames that are not the application's.
#pragma once
#include <string_view>

bool is_stdlib_module(std::string_view top_level_name);
