#pragma once
// The two plain figures of the metrics: a count that only rises and a level
// that goes up and down. Both are updated from any thread without a lock;
// a scrape reads each on its own, so figures read together may be a moment
// apart, which is all a monitoring system asks.

#include <atomic>
#include <cstdint>

namespace korvex::metrics {

class counter {
 public:
  void add(std::uint64_t amount = 1) noexcept { value_.fetch_add(amount, std::memory_order_relaxed); }
  std::uint64_t value() const noexcept { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> value_{0};
};

class gauge {
 public:
  // Raises the gauge for as long as it lives.
  class hold {
   public:
    explicit hold(gauge& held) noexcept : held_(held) { held_.add(1); }
    ~hold() { held_.add(-1); }
    hold(const hold&) = delete;
    hold& operator=(const hold&) = delete;

   private:
    gauge& held_;
  };

  void add(std::int64_t amount) noexcept { value_.fetch_add(amount, std::memory_order_relaxed); }
  void set(std::int64_t value) noexcept { value_.store(value, std::memory_order_relaxed); }
  std::int64_t value() const noexcept { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> value_{0};
};

}  // namespace korvex::metrics
