#pragma once
// Pending deal, order or position changes per login, coalesced per ticket
// and action: between two takes, repeated changes of one kind to one ticket
// leave only the latest state, while an add, an update and a remove of one
// ticket stay three events in that order.

#include "mt5/entity_event.h"
#include "mt5/errors.h"
#include "mt5/mt5_event_store.h"
#include "mt5/mt5_sptr.h"
#include "platform/mt5_api_types.h"

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

namespace korvex {

// Orders a login's events by ticket, then add, update, remove.
struct entity_key {
  std::uint64_t ticket;
  entity_action action;
  auto operator<=>(const entity_key&) const = default;
};

template <typename T>
using login_entity_events = std::map<entity_key, entity_event<T>>;

template <typename T>
using entity_events = std::unordered_map<std::uint64_t, login_entity_events<T>>;

template <typename T>
class mt5_entity_snapshot {
 public:
  // Records one change. `copy` is a fresh object from the library that
  // becomes the gateway's own copy of `reported`; it is taken over even
  // when the call throws. The copy is made before the lock is taken.
  void upsert(std::string type, std::uint64_t login, std::uint64_t ticket, entity_action action, const T* reported,
              T* copy) {
    auto entity = make_mt5_sptr(copy);
    // A missing object or a failed copy would be sent as an empty entity.
    if (!entity) throw exception(memory_error);
    if (const MTAPIRES result = entity->Assign(reported); result != MT_RET_OK) throw exception(result);
    entity_event<T> event{std::move(type), std::move(entity), action};
    events.change([&](entity_events<T>& pending) {
      pending[login].insert_or_assign(entity_key{ticket, action}, std::move(event));
    });
  }

  // Every login's pending events, or null when nothing happened.
  std::unique_ptr<entity_events<T>> take() { return events.take(); }

 private:
  static constexpr MTAPIRES memory_error = 6;

  mt5_event_store<entity_events<T>> events;
};

}  // namespace korvex
