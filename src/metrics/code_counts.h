#pragma once
// Counts per numeric code (return codes of the trade server), updated
// without a lock. The codes are not known in advance, so each takes the
// next free slot the first time it is counted; the table is small and
// fixed, and codes beyond it are counted together as the overflow.

#include <array>
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

namespace korvex::metrics {

class code_counts {
 public:
  static constexpr std::size_t capacity = 64;

  void add(std::uint32_t code) noexcept;

  // The codes counted so far with their counts, in the order first seen.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> read() const;
  // Counted codes that found no free slot.
  std::uint64_t overflow() const noexcept { return overflow_.load(std::memory_order_relaxed); }

 private:
  struct slot {
    // A slot is claimed by storing its code + 1, so that 0 means free and
    // code 0 still has a slot of its own.
    std::atomic<std::uint64_t> key{0};
    std::atomic<std::uint64_t> count{0};
  };
  std::array<slot, capacity> slots_{};
  std::atomic<std::uint64_t> overflow_{0};
};

}  // namespace korvex::metrics
