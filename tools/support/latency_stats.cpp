/*
 * Converts durations to milliseconds and picks quantiles by sorting a copy.
 */
#include "support/latency_stats.h"

#include <algorithm>
#include <cstddef>

namespace load {

double milliseconds(std::chrono::steady_clock::duration elapsed) {
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Rounds the rank to nearest: four values and q 0.5 give 2.0, the upper middle.
  const auto at = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

}  // namespace load
