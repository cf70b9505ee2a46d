/*
 * Counts each answered request into its route's slot, with one counter per status from 100 to 599
 * plus a latency histogram, and reads a slot's nonzero counts back in status order.
 */
#include "metrics/request_metrics.h"

namespace korvex::metrics {

request_metrics::request_metrics(std::vector<route_label> labels)
    : labels_(std::move(labels)), slots_(std::make_unique<slot[]>(labels_.size())) {}

void request_metrics::record(std::size_t slot, unsigned status, std::chrono::nanoseconds elapsed) noexcept {
  // Out of range, neither the status nor the latency is recorded.
  if (slot >= labels_.size() || status < lowest_status || status > highest_status) return;
  auto& at = slots_[slot];
  // Status 404, for example, counts at index 304.
  at.by_status[status - lowest_status].fetch_add(1, std::memory_order_relaxed);
  at.latency.observe(elapsed);
}

std::vector<std::pair<unsigned, std::uint64_t>> request_metrics::statuses(std::size_t slot) const {
  std::vector<std::pair<unsigned, std::uint64_t>> answered;
  const auto& counts = slots_[slot].by_status;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (const auto count = counts[i].load(std::memory_order_relaxed); count > 0) {
      answered.emplace_back(static_cast<unsigned>(lowest_status + i), count);
    }
  }
  return answered;
}

}  // namespace korvex::metrics
