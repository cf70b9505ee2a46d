// Turning measured durations into the figures the load programs print.

#pragma once

#include <chrono>
#include <vector>

namespace load {

double milliseconds(std::chrono::steady_clock::duration elapsed);

// The q-quantile (0..1) of `values`, the nearest of them to rank
// q * (n - 1): 0 is the least, 1 the largest, 0.5 the median; 0 when empty.
double quantile(std::vector<double> values, double q);

}  // namespace load
