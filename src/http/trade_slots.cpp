/*
 * Counts trades in flight, overall and per login, under one mutex. take reserves both counts or
 * refuses, and the slot's deleter returns them through give_back.
 */
#include "http/trade_slots.h"

#include "metrics/gateway_metrics.h"

namespace api {

trade_slots::trade_slots(std::size_t total, std::size_t per_login) : total_(total), per_login_(per_login) {}

trade_slots::slot trade_slots::take(const std::shared_ptr<trade_slots>& slots, std::uint64_t login) {
  {
    const std::lock_guard lock(slots->mutex_);
    std::size_t& mine = slots->by_login_[login];
    if (slots->in_flight_ >= slots->total_ || mine >= slots->per_login_) {
      // operator[] above made a zero entry for a new login; erasing it keeps the map to logins
      // with trades in flight.
      if (mine == 0) slots->by_login_.erase(login);
      korvex::metrics::trades().refused.add();
      return nullptr;
    }
    ++mine;
    ++slots->in_flight_;
  }
  korvex::metrics::trades().in_flight.add(1);
  try {
    // The pointer is only a non-empty mark; the deleter gives the slot back.
    return slot(slots.get(), [slots, login](void*) { slots->give_back(login); });
  } catch (...) {
    // If building the slot throws, the counts taken above are returned before rethrowing.
    slots->give_back(login);
    throw;
  }
}

void trade_slots::give_back(std::uint64_t login) {
  korvex::metrics::trades().in_flight.add(-1);
  const std::lock_guard lock(mutex_);
  --in_flight_;
  if (const auto found = by_login_.find(login); --found->second == 0) by_login_.erase(found);
}

std::size_t trade_slots::in_flight() {
  const std::lock_guard lock(mutex_);
  return in_flight_;
}

}  // namespace api
