#pragma once
// Arrays of the library kept between reads: a read borrows one, the library
// fills it, and it comes back emptied, so that a busy read route makes no
// array (nor the room for its items) per request. Safe from any thread.
// Every array kept is released when the keeper goes, which must be before
// the interface that made them.

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace korvex {

template <class Array>
class kept_arrays {
 public:
  // At most `most` arrays wait between reads; more given back are released.
  explicit kept_arrays(std::size_t most) : most_(most) { spare_.reserve(most); }
  kept_arrays(const kept_arrays&) = delete;
  kept_arrays& operator=(const kept_arrays&) = delete;
  ~kept_arrays() {
    for (Array* array : spare_) array->Release();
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

  // A kept array, else one that `make` gives (a lease of null when it
  // gives none).
  template <class Make>
  lease borrow(Make make) {
    {
      std::lock_guard lock(mutex_);
      if (!spare_.empty()) {
        Array* array = spare_.back();
        spare_.pop_back();
        return lease(*this, array);
      }
    }
    return lease(*this, make());
  }

 private:
  // Emptied first: what one account read never waits in memory for the
  // next read, which may fail before the library fills the array again.
  void give_back(Array* array) {
    array->Clear();
    {
      std::lock_guard lock(mutex_);
      if (spare_.size() < most_) {
        spare_.push_back(array);
        return;
      }
    }
    array->Release();
  }

  const std::size_t most_;
  std::mutex mutex_;
  std::vector<Array*> spare_;
};

}  // namespace korvex
