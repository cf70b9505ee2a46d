// Execution: orders filled into positions and deals, positions closed, the
// balance booked, each step reported in the order a trade server reports it.

#include "engine/dealing/exchange.h"
#include "engine/dealing/margin.h"

namespace sim {

namespace {

// The deal of a filled order: its account, symbol, direction, price, stops
// and volume, with the group's commission.
deal_record deal_of(ticket_t ticket, const order_record& order, std::uint32_t entry, double contract_size,
                    const group_config& group) {
  // Builds the deal from the order's fill fields, so emit_order_lifecycle must run first to set
  // time_done_msc and price_current.
  deal_record deal;
  deal.ticket = ticket;
  deal.login = order.login;
  deal.order = order.ticket;
  deal.position_id = order.position_id;
  deal.symbol = order.symbol;
  deal.digits = order.digits;
  deal.action = is_buy(order.type) ? MT_DEAL_BUY : MT_DEAL_SELL;
  deal.entry = entry;
  deal.time_msc = order.time_done_msc;
  deal.price = order.price_current;
  deal.price_sl = order.price_sl;
  deal.price_tp = order.price_tp;
  // The commission is booked as a negative amount per lot of the initial volume. For example, 7
  // per lot on 2 lots gives -14.
  deal.commission = round_money(-group.commission_per_lot * lots_of(order.volume_initial), group.currency_digits);
  deal.contract_size = contract_size;
  deal.volume = order.volume_initial;
  return deal;
}

}  // namespace

// Marks an order filled at the given price and emits its update and then its delete. A market
// order without price_order takes the fill price as its order price.
void exchange::emit_order_lifecycle(order_record& order, double price, std::int64_t now) {
  order.state = MT_ORDER_STATE_FILLED;
  order.time_done_msc = now;
  order.price_current = price;
  if (order.price_order == 0.0) order.price_order = price;
  order.volume_current = 0;
  emit(event_kind::order_update, order);
  emit(event_kind::order_delete, order);
}

// The balance moves by profit plus commission, storage and fee, rounded to the group's digits. A
// deal whose login is unknown changes no balance but is still emitted.
void exchange::book_deal(deal_record deal) {
  if (auto user = state_.users.find(deal.login); user != state_.users.end()) {
    const std::uint32_t digits = group_of(user->second).currency_digits;
    user->second.balance =
        round_money(user->second.balance + deal.profit + deal.commission + deal.storage + deal.fee, digits);
  }
  emit(event_kind::deal_add, std::move(deal));
}

exchange::fill exchange::open_position(order_record order, const symbol_config& symbol, double price,
                                       std::int64_t now) {
  const user_record* user = user_of(order.login);
  const group_config& group = group_of(*user);
  const bool buy = is_buy(order.type);
  // The position takes the opening order's ticket as both its id and its own ticket, so the entry
  // deal links them.
  order.position_id = order.ticket;
  emit_order_lifecycle(order, price, now);
  const deal_record deal = deal_of(state_.next_deal++, order, MT_DEAL_ENTRY_IN, symbol.contract_size, group);
  book_deal(deal);

  position_record position;
  position.ticket = order.ticket;
  position.login = order.login;
  position.symbol = symbol.name;
  position.digits = symbol.digits;
  position.action = buy ? MT_POSITION_BUY : MT_POSITION_SELL;
  position.contract_size = symbol.contract_size;
  position.time_create_msc = position.time_update_msc = now;
  position.price_open = position.price_current = price;
  position.price_sl = order.price_sl;
  position.price_tp = order.price_tp;
  position.volume = order.volume_initial;
  refresh_position(position);
  // The stored copy in state_.positions is what gets indexed and booked. The emitted copy is the
  // local one.
  position_record& stored = state_.positions[position.ticket] = position;
  index_position(stored);
  book(stored);
  emit(event_kind::position_add, position);
  return {order.ticket, deal.ticket, price, deal.volume};
}

// Closes all or part of a position through a new order that runs the opposite way.
exchange::fill exchange::close_position(position_record& position, std::uint64_t volume, double price,
                                        const std::string& comment, std::int64_t now) {
  const user_record* user = user_of(position.login);
  const group_config& group = group_of(*user);
  const symbol_config* symbol = config_.find_symbol(position.symbol);
  const bool closing_buy = position.action == MT_POSITION_SELL;
  // Unbooked before the volume changes; it is booked again below only if volume remains.
  unbook(position);

  order_record order;
  order.ticket = state_.next_order++;
  order.login = position.login;
  order.symbol = position.symbol;
  order.digits = position.digits;
  order.type = closing_buy ? MT_OP_BUY : MT_OP_SELL;
  order.time_setup_msc = now;
  order.position_id = position.ticket;
  order.price_current = price;
  order.volume_initial = order.volume_current = volume;
  // The closing order emits add, then update and delete through the lifecycle. It is never kept in
  // state_.orders.
  emit(event_kind::order_add, order);
  emit_order_lifecycle(order, price, now);

  // For example, closing 3 of 10 gives a share of 0.3, so 5.00 of storage moves 1.50 into the deal
  // and leaves 3.50.
  const double share = static_cast<double>(volume) / static_cast<double>(position.volume);
  deal_record deal = deal_of(state_.next_deal++, order, MT_DEAL_ENTRY_OUT, position.contract_size, group);
  deal.price_sl = position.price_sl;
  deal.price_tp = position.price_tp;
  // Profit is measured from the open price in the position's direction. It is zero when the symbol
  // is no longer configured.
  deal.profit =
      symbol ? round_money(
                   to_account(profit_in_symbol_currency(*symbol, position.action, volume, position.price_open, price),
                              symbol->currency_profit, group),
                   group.currency_digits)
             : 0.0;
  deal.storage = round_money(position.storage * share, group.currency_digits);
  deal.volume_closed = volume;
  deal.comment = comment;
  book_deal(deal);

  position.volume -= volume;
  position.storage -= deal.storage;
  position.price_current = price;
  position.time_update_msc = now;
  if (position.volume == 0) {
    // A copy is taken because erasing from the map invalidates the position reference. The books
    // drop the position before the erase.
    const position_record closed = position;
    books_.remove_position(closed);
    state_.positions.erase(closed.ticket);  // position is gone from here on
    emit(event_kind::position_delete, closed);
  } else {
    refresh_position(position);
    book(position);
    emit(event_kind::position_update, position);
  }
  return {order.ticket, deal.ticket, price, volume};
}

// An unknown ticket is ignored. The order is copied before the erase so the delete event can carry
// the final state passed in.
void exchange::cancel_order(ticket_t ticket, std::uint32_t state, std::int64_t now) {
  auto it = state_.orders.find(ticket);
  if (it == state_.orders.end()) return;
  order_record order = it->second;
  books_.remove_order(order);
  state_.orders.erase(it);
  order.state = state;
  order.time_done_msc = now;
  emit(event_kind::order_delete, order);
}

}  // namespace sim
