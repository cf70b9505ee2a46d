/*
 * Turns the events of one operation into a change set, replays a change set onto a trading state,
 * and writes change sets to and reads them from JSON text. changes_of walks the events in order
 * and takes balances, margin flags and counters from the state after the operation. apply replays
 * the changes in that same order, then overwrites balances, flags, counters and journal_seq.
 * encode stores each change as a one-member object keyed by its kind, and decode reads that shape
 * back. The sequence number is not in the text: decode's caller supplies it, and JSON errors come
 * out as std::runtime_error.
 */
#include "engine/changes.h"

#include "engine/record_json.h"

#include <stdexcept>

namespace sim {

namespace {

using nlohmann::json;

// Each alternative becomes an object whose single key names its kind, which is the shape change_of
// insists on; position_gone keeps only the ticket, because apply needs nothing more to erase it.
json change_json(const change& item) {
  return std::visit(
      [](const auto& value) -> json {
        using type = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<type, order_put>)
          return {{"order_put", value.order}};
        else if constexpr (std::is_same_v<type, order_done>)
          return {{"order_done", value.order}};
        else if constexpr (std::is_same_v<type, position_put>)
          return {{"position_put", value.position}};
        else if constexpr (std::is_same_v<type, position_gone>)
          return {{"position_gone", value.ticket}};
        else
          return {{"deal", value.deal}};
      },
      item);
}

// Anything but a one-member object is refused, so an object holding both "deal" and "order_put"
// throws instead of silently using one of them; an unrecognised key throws with the key in the
// message.
change change_of(const json& item) {
  if (!item.is_object() || item.size() != 1) throw std::runtime_error("a change is an object of one member");
  const std::string& kind = item.begin().key();
  const json& value = item.begin().value();
  if (kind == "order_put") return order_put{value.get<order_record>()};
  if (kind == "order_done") return order_done{value.get<order_record>()};
  if (kind == "position_put") return position_put{value.get<position_record>()};
  if (kind == "position_gone") return position_gone{value.get<ticket_t>()};
  if (kind == "deal") return deal_added{value.get<deal_record>()};
  throw std::runtime_error("unknown change " + kind);
}

}  // namespace

change_set changes_of(const std::vector<event>& events, const trading_state& after) {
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
        // Recorded whatever the order's state, since apply both erases it from the pending orders
        // (a no-op if it never rested) and appends it to history.
        set.changes.push_back(order_done{std::get<order_record>(item.payload)});
        break;
      case event_kind::position_add:
      case event_kind::position_update:
        set.changes.push_back(position_put{std::get<position_record>(item.payload)});
        break;
      case event_kind::position_delete:
        set.changes.push_back(position_gone{std::get<position_record>(item.payload).ticket});
        break;
      case event_kind::deal_add: {
        const auto& deal = std::get<deal_record>(item.payload);
        set.changes.push_back(deal_added{deal});
        // The balance is the user's balance in the after state, not the deal's amount, so three
        // deals for one login leave one entry holding the final balance; a login missing from
        // after.users gets none.
        if (auto user = after.users.find(deal.login); user != after.users.end())
          set.balances[deal.login] = user->second.balance;
        break;
      }
      case event_kind::margin_call_enter:
      case event_kind::margin_call_leave:
      case event_kind::stop_out_enter:
      case event_kind::stop_out_leave: {
        const std::uint64_t login = std::get<account_event>(item.payload).user.login;
        // As with balances, only the final flags per login are kept, however many transitions the
        // operation had.
        if (auto flags = after.flags.find(login); flags != after.flags.end()) set.flags[login] = flags->second;
        break;
      }
      default:
        break;
    }
  }
  // Copied even when there are no events, so a set with empty changes still carries the counters
  // forward.
  set.next_order = after.next_order;
  set.next_deal = after.next_deal;
  set.last_rollover_msc = after.last_rollover_msc;
  return set;
}

void apply(const change_set& set, trading_state& state) {
  for (const change& item : set.changes) {
    if (auto* put = std::get_if<order_put>(&item)) {
      state.orders[put->order.ticket] = put->order;
    } else if (auto* done = std::get_if<order_done>(&item)) {
      state.orders.erase(done->order.ticket);
      state.history_orders.push_back(done->order);
    } else if (auto* position = std::get_if<position_put>(&item)) {
      state.positions[position->position.ticket] = position->position;
    } else if (auto* gone = std::get_if<position_gone>(&item)) {
      state.positions.erase(gone->ticket);
    } else {
      // Every other alternative has been tested above, so this is deal_added; std::get would throw
      // if a new alternative were added to change without its own branch here.
      state.deals.push_back(std::get<deal_added>(item).deal);
    }
  }
  // Only users already in the state take a balance, and an unknown login is skipped; flags below
  // are inserted for any login.
  for (const auto& [login, balance] : set.balances)
    if (auto user = state.users.find(login); user != state.users.end()) user->second.balance = balance;
  for (const auto& [login, flags] : set.flags) state.flags[login] = flags;
  state.next_order = set.next_order;
  state.next_deal = set.next_deal;
  state.last_rollover_msc = set.last_rollover_msc;
  // set.seq is 0 from changes_of unless the caller sets it; decode fills it from its argument.
  state.journal_seq = set.seq;
}

std::string encode(const change_set& set) {
  json changes = json::array();
  for (const change& item : set.changes) changes.push_back(change_json(item));
  json balances = json::object();
  // JSON object keys are strings, so login 1001 becomes "1001" and decode parses it back with
  // std::stoull.
  for (const auto& [login, balance] : set.balances) balances[std::to_string(login)] = balance;
  json flags = json::object();
  for (const auto& [login, item] : set.flags) flags[std::to_string(login)] = item;
  return json{
      {"changes", changes},           {"balances", balances},       {"flags", flags},
      {"next_order", set.next_order}, {"next_deal", set.next_deal}, {"last_rollover_msc", set.last_rollover_msc}}
      .dump();
}

change_set decode(std::string_view payload, std::uint64_t seq) {
  try {
    const json document = json::parse(payload);
    change_set set;
    set.seq = seq;
    // at() throws a json exception when a member is missing, which the handler below turns into
    // "invalid journal record".
    for (const json& item : document.at("changes")) set.changes.push_back(change_of(item));
    for (const auto& [login, balance] : document.at("balances").items())
      set.balances[std::stoull(login)] = balance.get<double>();
    for (const auto& [login, item] : document.at("flags").items())
      set.flags[std::stoull(login)] = item.get<margin_flags>();
    set.next_order = document.at("next_order").get<ticket_t>();
    set.next_deal = document.at("next_deal").get<ticket_t>();
    set.last_rollover_msc = document.at("last_rollover_msc").get<std::int64_t>();
    return set;
  } catch (const json::exception& error) {
    throw std::runtime_error(std::string("invalid journal record: ") + error.what());
  }
}

}  // namespace sim
