#pragma once
// What the simulated server reports to its manager: one event per change, in
// the order the changes happened.

#include "engine/records.h"

#include <variant>

namespace sim {

// Each add, update and delete trio keeps that order: delivery relies on it.
enum class event_kind {
  connected,
  disconnected,
  tick,
  order_add,
  order_update,
  order_delete,
  position_add,
  position_update,
  position_delete,
  deal_add,
  margin_call_enter,
  margin_call_leave,
  stop_out_enter,
  stop_out_leave,
  request_done,
};

// The account and its owner of a margin call or stop out transition.
struct account_event {
  account_state account;
  user_record user;
};

struct event {
  event_kind kind = event_kind::connected;
  std::variant<std::monostate, tick_record, order_record, position_record, deal_record, account_event, trade_request>
      payload;
};

}  // namespace sim
