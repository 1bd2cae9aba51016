// Whole files for the benchmarks' own inputs and outputs.
#pragma once
#include <cstdio>
#include <string>

// Writes `size` bytes as the whole of the file at `path`.
inline bool write_file(const std::string& path, const void* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool done = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && done;
}
