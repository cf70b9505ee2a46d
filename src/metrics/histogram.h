#pragma once
// A latency histogram with fixed bucket bounds, updated without a lock.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace korvex::metrics {

class latency_histogram {
 public:
  // Upper bounds of the buckets, in seconds; a last bucket takes the rest.
  static constexpr std::array<double, 14> bounds{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                 0.1,    0.25,  0.5,    1,     2.5,  5,     10};

  void observe(std::chrono::nanoseconds elapsed) noexcept;

  struct snapshot {
    // Cumulative, as the exposition format has them: counts[i] holds the
    // observations at or below bounds[i]; the last one is the total.
    std::array<std::uint64_t, bounds.size() + 1> counts{};
    double sum_seconds = 0;
  };
  snapshot read() const noexcept;

 private:
  std::array<std::atomic<std::uint64_t>, bounds.size() + 1> buckets_{};
  std::atomic<std::uint64_t> sum_nanoseconds_{0};
};

}  // namespace korvex::metrics
