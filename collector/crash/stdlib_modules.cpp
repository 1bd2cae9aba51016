#include "collector/crash/stdlib_modules.h"

#include <algorithm>
#include <iterator>

namespace {

// Sorted, one quoted name per line, written by the build.
constexpr std::string_view names[] = {
#include "stdlib_module_names.inc"
};

}  // namespace

bool is_stdlib_module(std::string_view top_level_name) {
  return std::binary_search(std::begin(names), std::end(names), top_level_name);
}
