// Test support: the whole of a file, as the tests compare it.
#pragma once
#include <fstream>
#include <iterator>
#include <string>

// Empty when the file cannot be read.
inline std::string file_contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
