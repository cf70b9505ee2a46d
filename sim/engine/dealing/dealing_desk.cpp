#include "engine/dealing/dealing_desk.h"

#include "engine/market/precise_timers.h"

#include <chrono>

namespace sim {

dealing_desk::dealing_desk(std::uint32_t delay_ms, processor process)
    : delay_ms_(delay_ms), process_(std::move(process)) {
  thread_ = std::thread([this] { run(); });
}

dealing_desk::~dealing_desk() {
  finish(std::chrono::milliseconds(0));
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void dealing_desk::finish(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  finishing_ = true;
  hurry_at_ = std::min(hurry_at_, clock::now() + bound);
  changed_.notify_all();
  changed_.wait(lock, [&] { return queue_.empty() && !processing_; });
}

std::optional<std::uint32_t> dealing_desk::submit(trade_request request) {
  std::uint32_t id = 0;
  bool earliest = false;
  {
    std::lock_guard lock(mutex_);
    if (finishing_) return std::nullopt;
    id = next_id_++;
    request.id = id;
    clock::time_point due = clock::now() + std::chrono::milliseconds(delay_ms_);
    std::optional<MTAPIRES> forced_code;
    if (drop_count_ > 0) {
      --drop_count_;
      return id;  // taken, never answered
    }
    if (fail_count_ > 0) {
      --fail_count_;
      forced_code = fail_code_;
    }
    if (delay_count_ > 0) {
      --delay_count_;
      due += std::chrono::milliseconds(extra_delay_ms_);
    }
    // Two statements: the operands of == are not sequenced, and begin()
    // taken before the insertion would be the end of an empty queue.
    const auto queued_at = queue_.emplace(due, queued{std::move(request), forced_code});
    earliest = queued_at == queue_.begin();
  }
  // The desk sleeps until its earliest request falls due; a later one
  // changes nothing for it, and waking it would cost the sender a task
  // switch for every request.
  if (earliest) changed_.notify_all();
  return id;
}

void dealing_desk::fail_next(std::uint32_t count, MTAPIRES code) {
  std::lock_guard lock(mutex_);
  fail_count_ = count;
  fail_code_ = code;
}

void dealing_desk::delay_next(std::uint32_t count, std::uint32_t delay_ms) {
  std::lock_guard lock(mutex_);
  delay_count_ = count;
  extra_delay_ms_ = delay_ms;
}

void dealing_desk::drop_next(std::uint32_t count) {
  std::lock_guard lock(mutex_);
  drop_count_ = count;
}

void dealing_desk::run() {
  // The execution delay is a promise: a wake-up 50 µs late would be a
  // twentieth of a 1 ms delay.
  use_precise_timers();
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (queue_.empty()) {
      changed_.wait(lock);
      continue;
    }
    if (const clock::time_point due = std::min(queue_.begin()->first, hurry_at_); due > clock::now()) {
      changed_.wait_until(lock, due);
      continue;
    }
    queued item = std::move(queue_.begin()->second);
    queue_.erase(queue_.begin());
    processing_ = true;
    lock.unlock();
    process_(item.request, item.forced_code);
    lock.lock();
    processing_ = false;
    // Whoever waits for the desk to finish hears of every step.
    if (finishing_) changed_.notify_all();
  }
}

}  // namespace sim
