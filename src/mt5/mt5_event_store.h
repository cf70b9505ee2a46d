#pragma once
// A container of changes that notification threads fill and one consumer
// takes away whole. The container exists only while something is pending,
// so a take after a quiet period costs nothing and yields nothing.

#include <memory>
#include <mutex>
#include <utility>

namespace korvex {

template <typename Container>
class mt5_event_store {
 public:
  // Runs `change` on the pending container under the store's lock, making
  // the container first when nothing is pending. If `change` throws, a
  // container made for it is dropped again and an existing one keeps what
  // it held before (as far as `change` left it).
  template <typename Change>
  void change(Change&& change) {
    std::lock_guard lock(mutex_);
    if (pending_) {
      change(*pending_);
      return;
    }
    auto fresh = std::make_unique<Container>();
    change(*fresh);
    pending_ = std::move(fresh);
  }

  // Everything recorded since the last take, or null when nothing was. The
  // lock is held only for the move.
  std::unique_ptr<Container> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(pending_, nullptr);
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<Container> pending_;
};

}  // namespace korvex
