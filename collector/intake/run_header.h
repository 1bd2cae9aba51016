// The facts of a run log's header: the "META:stub:" lines that every log
// begins with, written by the launcher before anything else in the run.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct run_header {
  std::optional<std::string> version, product;
  std::optional<int64_t> major_version, minor_version, product_type, suite_mask, bitness;
};

// Reads the header from the leading "META:stub:" and "STUB:stub:" lines
// only, so that a line the hosted application writes later cannot pose as a
// header fact. A missing or malformed value (a text over 256 bytes
// included) stays empty.
run_header parse_run_header(std::string_view log);
