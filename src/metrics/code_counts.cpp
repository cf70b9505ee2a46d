#include "metrics/code_counts.h"

namespace korvex::metrics {

void code_counts::add(std::uint32_t code) noexcept {
  const std::uint64_t key = std::uint64_t{code} + 1;
  for (slot& at : slots_) {
    std::uint64_t seen = at.key.load(std::memory_order_acquire);
    // Claim a free slot; losing the race to another code moves on, losing
    // it to the same code counts there.
    if (seen == 0 && at.key.compare_exchange_strong(seen, key, std::memory_order_acq_rel)) seen = key;
    if (seen == key) {
      at.count.fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
  overflow_.fetch_add(1, std::memory_order_relaxed);
}

std::vector<std::pair<std::uint32_t, std::uint64_t>> code_counts::read() const {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> counted;
  for (const slot& at : slots_) {
    const std::uint64_t key = at.key.load(std::memory_order_acquire);
    if (key == 0) break;  // slots are claimed in order
    counted.emplace_back(static_cast<std::uint32_t>(key - 1), at.count.load(std::memory_order_relaxed));
  }
  return counted;
}

}  // namespace korvex::metrics
