#pragma once
// Arrays of the library kept between reads: a read borrows one, the library
// fills it, and it comes back emptied, so that a busy read route makes no
// array (nor the room for its items) per request. Safe from any thread.
// Each thread has a slot of its own (threads beyond the slots share them),
// each slot on its own cache line: the I/O threads that read at once never
// wait for each other nor pass a line between their cores. A slot holds at
// most one array; what comes back to a full slot is released. Every array
// kept is released when the keeper goes, which must be before the interface
// that made them.

#include <array>
#include <atomic>
#include <cstddef>
#include <utility>

namespace korvex {

template <class Array>
class kept_arrays {
 public:
  kept_arrays() = default;
  kept_arrays(const kept_arrays&) = delete;
  kept_arrays& operator=(const kept_arrays&) = delete;
  ~kept_arrays() {
    for (slot& s : slots_) {
      if (Array* array = s.array.load(std::memory_order_acquire)) array->Release();
    }
  }

  // One array for the time of one read, given back when the lease goes.
  class lease {
   public:
    lease(kept_arrays& keeper, Array* array) : keeper_(&keeper), array_(array) {}
    lease(lease&& other) noexcept : keeper_(other.keeper_), array_(std::exchange(other.array_, nullptr)) {}
    lease& operator=(lease&&) = delete;
    ~lease() {
      if (array_) keeper_->give_back(array_);
    }
    Array* get() const { return array_; }

   private:
    kept_arrays* keeper_;
    Array* array_;
  };

  // The thread's kept array, else one that `make` gives (a lease of null
  // when it gives none).
  template <class Make>
  lease borrow(Make make) {
    Array* kept = own_slot().array.exchange(nullptr, std::memory_order_acquire);
    return lease(*this, kept ? kept : make());
  }

 private:
  static constexpr std::size_t slot_count = 16;

  struct alignas(64) slot {
    std::atomic<Array*> array{nullptr};
  };

  slot& own_slot() {
    static std::atomic<std::size_t> threads_seen{0};
    thread_local const std::size_t index = threads_seen.fetch_add(1, std::memory_order_relaxed) % slot_count;
    return slots_[index];
  }

  // Emptied first: what one account read never waits in memory for the
  // next read, which may fail before the library fills the array again.
  void give_back(Array* array) {
    array->Clear();
    Array* none = nullptr;
    if (!own_slot().array.compare_exchange_strong(none, array, std::memory_order_release)) array->Release();
  }

  std::array<slot, slot_count> slots_;
};

}  // namespace korvex
