#pragma once
// Requests by route and status, and their latency by route. The routes are
// fixed before serving starts, each with a slot of its own, so that
// counting a request only indexes arrays.

#include "metrics/histogram.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korvex::metrics {

struct route_label {
  std::string method;
  std::string route;
};

class request_metrics {
 public:
  // The statuses HTTP defines; a slot counts each of them on its own.
  static constexpr unsigned lowest_status = 100;
  static constexpr unsigned highest_status = 599;

  // One slot per label, numbered as given.
  explicit request_metrics(std::vector<route_label> labels);
  request_metrics(const request_metrics&) = delete;
  request_metrics& operator=(const request_metrics&) = delete;

  std::size_t size() const { return labels_.size(); }
  const route_label& label(std::size_t slot) const { return labels_.at(slot); }

  // Counts one answered request; a slot or status out of range is ignored.
  void record(std::size_t slot, unsigned status, std::chrono::nanoseconds elapsed) noexcept;

  // The statuses a slot has answered, with their counts, in status order.
  std::vector<std::pair<unsigned, std::uint64_t>> statuses(std::size_t slot) const;
  latency_histogram::snapshot latency(std::size_t slot) const { return slots_[slot].latency.read(); }

 private:
  struct slot {
    std::array<std::atomic<std::uint64_t>, highest_status - lowest_status + 1> by_status{};
    latency_histogram latency;
  };
  std::vector<route_label> labels_;
  std::unique_ptr<slot[]> slots_;
};

}  // namespace korvex::metrics
