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
  // The machine's context, in the lines right after the bitness, each left
  // out when the launcher did not know it or the product leaves them out.
  std::optional<std::string> distribution, libc, processor, locale;
  std::optional<int64_t> processors, memory_mib;
};

// The longest context value the launcher writes.
inline constexpr size_t longest_context_value = 200;

// Reads the header from the leading "META:stub:" and "STUB:stub:" lines
// only, and its context from the "META:stub:" lines right after the
// bitness, so that a line the hosted application writes later cannot pose
// as a header fact. A missing or malformed value (a text over 256 bytes, a
// context value over longest_context_value, included) stays empty.
run_header parse_run_header(std::string_view log);
