/*
 * Remembers each dealer request by its origin, so that a resent request gets its first number and
 * result back instead of reaching the engine again. admit() checks, sends and records; settle()
 * finds the origin by the engine's id and stores the result. forget_old() ages entries out in
 * acceptance order, by time or by count.
 */
#include "trade_server/request_memory.h"

namespace sim::trade {

request_memory::request_memory(std::chrono::milliseconds remember, std::size_t capacity)
    : remember_(remember), capacity_(capacity) {}

request_memory::admission request_memory::admit(const request_origin& origin,
                                                const std::function<std::optional<std::uint32_t>()>& send) {
  const auto now = clock::now();
  std::lock_guard lock(mutex_);
  forget_old(now);
  if (const auto known = requests_.find(origin); known != requests_.end())
    return {false, known->second.number, known->second.result};
  // send runs under the lock, so two copies of one request cannot both reach the engine.
  const std::optional<std::uint32_t> sent = send();
  if (!sent) return {true, 0, std::nullopt};
  const std::uint32_t id = *sent;
  const std::uint64_t number = ++accepted_count_;
  requests_.emplace(origin, entry{id, number, std::nullopt, false});
  // The engine's ids wrap after four billion requests; a request that old
  // and still unanswered never will be.
  by_engine_id_.insert_or_assign(id, origin);
  accepted_.push_back({now, number, origin});
  return {false, number, std::nullopt};
}

std::optional<request_origin> request_memory::settle(const trade_request& result) {
  std::lock_guard lock(mutex_);
  const auto waiting = by_engine_id_.find(result.id);
  if (waiting == by_engine_id_.end()) return std::nullopt;
  const request_origin origin = waiting->second;
  by_engine_id_.erase(waiting);
  if (const auto known = requests_.find(origin); known != requests_.end()) {
    // The entry was already aged out while it waited for its result, so it goes now.
    if (known->second.expired)
      requests_.erase(known);  // no library sends it again any more
    else
      known->second.result = result;
  }
  return origin;
}

std::uint64_t request_memory::accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_count_;
}

std::size_t request_memory::held() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void request_memory::forget_old(clock::time_point now) {
  while (!accepted_.empty() &&
         (accepted_.front().at + remember_ <= now || accepted_count_ - accepted_.front().number >= capacity_)) {
    const auto known = requests_.find(accepted_.front().origin);
    if (known != requests_.end() && known->second.number == accepted_.front().number) {
      // An entry still waiting for its result is only marked, so settle() can still find its
      // origin.
      if (known->second.result)
        requests_.erase(known);
      else
        known->second.expired = true;
    }
    accepted_.pop_front();
  }
}

}  // namespace sim::trade
