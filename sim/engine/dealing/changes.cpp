/*
 * Turns one operation's events, in order, into the change set the store commits, adding the final
 * balances, margin flags and counters read from the state after the operation; price_moves decides
 * whether position updates are kept.
 */
#include "engine/dealing/changes.h"

namespace sim {

change_set changes_of(const std::vector<event>& events, const trading_state& after, price_moves moves) {
  change_set set;
  for (const event& item : events) {
    switch (item.kind) {
      case event_kind::order_add:
      case event_kind::order_update: {
        // A market order passes through without resting; only placed ones stay.
        const auto& order = std::get<order_record>(item.payload);
        if (order.state == MT_ORDER_STATE_PLACED) set.changes.push_back(order_put{order});
        break;
      }
      case event_kind::order_delete:
        set.changes.push_back(order_done{std::get<order_record>(item.payload)});
        break;
      // With price_moves::skipped, every position_update event is dropped. Additions still fall
      // through to position_put, so a tick's repricing writes nothing but a newly opened position
      // is kept.
      case event_kind::position_update:
        if (moves == price_moves::skipped) break;
        [[fallthrough]];
      case event_kind::position_add:
        set.changes.push_back(position_put{std::get<position_record>(item.payload)});
        break;
      case event_kind::position_delete:
        set.changes.push_back(position_gone{std::get<position_record>(item.payload).ticket});
        break;
      case event_kind::deal_add: {
        const auto& deal = std::get<deal_record>(item.payload);
        set.changes.push_back(deal_added{deal});
        // The after-state balance, not the deal's amount, so several deals for one login keep only
        // the final balance.
        if (auto user = after.users.find(deal.login); user != after.users.end())
          set.balances[deal.login] = user->second.balance;
        break;
      }
      case event_kind::margin_call_enter:
      case event_kind::margin_call_leave:
      case event_kind::stop_out_enter:
      case event_kind::stop_out_leave: {
        const std::uint64_t login = std::get<account_event>(item.payload).user.login;
        if (auto flags = after.flags.find(login); flags != after.flags.end()) set.flags[login] = flags->second;
        break;
      }
      default:
        break;
    }
  }
  // Counters are copied even when no events produced changes.
  set.next_order = after.next_order;
  set.next_deal = after.next_deal;
  set.last_rollover_msc = after.last_rollover_msc;
  return set;
}

}  // namespace sim
