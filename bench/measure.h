// Interleaved timing for the microbenchmarks: each round runs every
// contender once, in an order that rotates from round to round, so that a
// slow stretch of the machine (another process, a frequency change) falls
// on all of them alike. The figure is the median over rounds.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// Keeps the compiler from dropping work whose result nothing reads.
inline void keep(const void* p) { asm volatile("" : : "r"(p) : "memory"); }

inline double seconds_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct sample_summary {
  double median, q1, q3;
};

inline sample_summary summarize(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  auto at = [&](double q) {
    double position = q * static_cast<double>(values.size() - 1);
    auto low = static_cast<size_t>(position);
    size_t high = std::min(low + 1, values.size() - 1);
    return values[low] + (values[high] - values[low]) * (position - static_cast<double>(low));
  };
  return {at(0.5), at(0.25), at(0.75)};
}

// Runs `rounds` rounds of every contender (each call is one timed sample,
// which the contender may make of many repetitions); `reset`, when given,
// runs untimed before each sample. Returns the seconds of each contender's
// samples, in the contenders' order.
inline std::vector<std::vector<double>> interleave(
    int rounds, const std::vector<std::function<void()>>& contenders,
    const std::function<void()>& reset = {}) {
  std::vector<std::vector<double>> samples(contenders.size());
  for (int round = 0; round < rounds; ++round) {
    for (size_t k = 0; k < contenders.size(); ++k) {
      size_t which = (k + static_cast<size_t>(round)) % contenders.size();
      if (reset) reset();
      double start = seconds_now();
      contenders[which]();
      samples[which].push_back(seconds_now() - start);
    }
  }
  return samples;
}

// One JSON object per line: what bench.py reads.
inline std::string json_summary(const sample_summary& s, double scale) {
  char text[160];
  std::snprintf(text, sizeof text, "{\"median\": %.6g, \"q1\": %.6g, \"q3\": %.6g}",
                s.median * scale, s.q1 * scale, s.q3 * scale);
  return text;
}
