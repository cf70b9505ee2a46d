#pragma once
// What the session's sinks record for the WebSocket fan-out: the seven
// stores, each under its own lock, each taken away whole by one consumer.

#include "mt5/account_changes.h"
#include "mt5/mt5_entity_snapshot.h"
#include "mt5/mt5_event_store.h"
#include "platform/mt5_api.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace korvex {

// What happened to a login's margin call or stop out state since the last
// take; both may have happened, in an order the record does not keep.
struct margin_event_flags {
  bool entered = false;
  bool left = false;
};

using tick_symbol_set = std::unordered_set<std::string>;
using margin_event_map = std::unordered_map<std::uint64_t, margin_event_flags>;

struct mt5_event_stores {
  mt5_entity_snapshot<IMTDeal> deal_snapshot;
  mt5_entity_snapshot<IMTPosition> position_snapshot;
  mt5_entity_snapshot<IMTOrder> order_snapshot;
  mt5_event_store<tick_symbol_set> tick_symbols;
  account_changes changed_accounts;
  mt5_event_store<margin_event_map> margin_calls;
  mt5_event_store<margin_event_map> stop_outs;
};

}  // namespace korvex
