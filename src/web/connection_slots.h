#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

namespace web::detail {

// Counts the open connections of one server, for its cap. Whichever session
// owns a connection's socket holds its slot (an upgrade hands it on with
// the socket); the slot goes back when that session goes.
class connection_slots {
 public:
  class slot {
   public:
    slot() = default;
    explicit slot(connection_slots* owner) : owner_(owner) { ++owner_->open_; }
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
    connection_slots* owner_ = nullptr;
  };

  slot take() { return slot(this); }
  std::size_t open() const { return open_.load(); }

 private:
  std::atomic<std::size_t> open_{0};
};

}  // namespace web::detail
