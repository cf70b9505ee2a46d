/*
 * Runs one dispatcher thread that drains a mutex-guarded queue, waits on the commit gate for each
 * entry, and hands events to the receiver with the lock released. The posted_ and delivered_
 * counters let flush wait for what was queued at the time of the call, and stopping_ ends both
 * waits and the dispatcher.
 */
#include "engine/dealing/notifications.h"

namespace sim {

notifications::notifications(receiver deliver, gate wait_for, unwritten on_unwritten)
    : deliver_(std::move(deliver)), wait_for_(std::move(wait_for)), on_unwritten_(std::move(on_unwritten)) {
  thread_ = std::thread([this] { run(); });
  dispatcher_ = thread_.get_id();
}

notifications::~notifications() { stop(); }

void notifications::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void notifications::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
}

void notifications::close_with(event last) {
  {
    std::lock_guard lock(mutex_);
    // Closing twice, or after stop, queues nothing, so only one last event is sent.
    if (!open_ || stopping_) return;
    queue_.push_back({std::move(last), 0});
    ++posted_;
    open_ = false;
  }
  changed_.notify_all();
}

void notifications::post(event item, std::uint64_t commit_seq, bool even_closed) {
  {
    std::lock_guard lock(mutex_);
    if ((!open_ && !even_closed) || stopping_) return;
    queue_.push_back({std::move(item), commit_seq});
    ++posted_;
  }
  changed_.notify_all();
}

void notifications::flush() {
  if (on_dispatcher_thread()) return;
  std::unique_lock lock(mutex_);
  const std::uint64_t target = posted_;
  // Also ends on stopping_, because run returns without delivering what is still queued.
  changed_.wait(lock, [&] { return stopping_ || delivered_ >= target; });
}

bool notifications::on_dispatcher_thread() const { return std::this_thread::get_id() == dispatcher_; }

void notifications::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    entry next = std::move(queue_.front());
    queue_.pop_front();
    // Released so that posts continue and receivers can call back into the server during delivery.
    lock.unlock();
    try {
      const commit_outcome outcome =
          next.commit_seq == 0 || !wait_for_ ? commit_outcome::committed : wait_for_(next.commit_seq);
      // A failed change set is delivered only if on_unwritten_ accepts the event, which it may
      // rewrite first; any other outcome drops it.
      if (outcome == commit_outcome::committed ||
          (outcome == commit_outcome::failed && on_unwritten_ && on_unwritten_(next.item)))
        deliver_(next.item);
    } catch (...) {
      // A receiver's failure must not stop the notifications of everyone else.
    }
    lock.lock();
    // Counted even when dropped or thrown, so flush never waits forever.
    ++delivered_;
    changed_.notify_all();
  }
}

}  // namespace sim
