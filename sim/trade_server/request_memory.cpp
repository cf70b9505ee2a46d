#include "trade_server/request_memory.h"

namespace sim::trade {

request_memory::request_memory(std::chrono::milliseconds remember, std::size_t capacity)
    : remember_(remember), capacity_(capacity) {}

request_memory::admission request_memory::admit(const request_origin& origin,
                                                const std::function<std::optional<std::uint32_t>()>& send) {
  const auto now = clock::now();
  std::lock_guard lock(mutex_);
  forget_old(now);
  if (const auto known = requests_.find(origin); known != requests_.end()) return {false, known->second.result};
  const std::optional<std::uint32_t> sent = send();
  if (!sent) return {true, std::nullopt};
  const std::uint32_t id = *sent;
  requests_.emplace(origin, entry{id, std::nullopt});
  // The engine's ids wrap after four billion requests; a request that old
  // and still unanswered never will be.
  by_engine_id_.insert_or_assign(id, origin);
  accepted_.emplace_back(now, origin);
  return {};
}

std::optional<request_origin> request_memory::settle(const trade_request& result) {
  std::lock_guard lock(mutex_);
  const auto waiting = by_engine_id_.find(result.id);
  if (waiting == by_engine_id_.end()) return std::nullopt;
  const request_origin origin = waiting->second;
  by_engine_id_.erase(waiting);
  if (const auto known = requests_.find(origin); known != requests_.end()) known->second.result = result;
  return origin;
}

void request_memory::forget_old(clock::time_point now) {
  while (!accepted_.empty() && (accepted_.front().first + remember_ <= now || accepted_.size() >= capacity_)) {
    const auto known = requests_.find(accepted_.front().second);
    if (known != requests_.end()) {
      if (const auto waiting = by_engine_id_.find(known->second.engine_id);
          waiting != by_engine_id_.end() && waiting->second == accepted_.front().second)
        by_engine_id_.erase(waiting);
      requests_.erase(known);
    }
    accepted_.pop_front();
  }
}

}  // namespace sim::trade
