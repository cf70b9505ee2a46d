#pragma once
// Counts the open connections of the trade server, for its cap: each
// session holds a slot, which goes back when the session goes.

#include <atomic>
#include <cstddef>
#include <utility>

namespace sim::trade {

class connection_count {
 public:
  class slot {
   public:
    slot() = default;
    explicit slot(connection_count* owner) : owner_(owner) { ++owner_->open_; }
    slot(slot&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    slot& operator=(slot&& other) noexcept {
      std::swap(owner_, other.owner_);
      return *this;
    }
    slot(const slot&) = delete;
    slot& operator=(const slot&) = delete;
    ~slot() {
      if (owner_) --owner_->open_;
    }

   private:
    connection_count* owner_ = nullptr;
  };

  slot take() { return slot(this); }
  std::size_t open() const { return open_.load(); }

 private:
  std::atomic<std::size_t> open_{0};
};

}  // namespace sim::trade
