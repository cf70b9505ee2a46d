#include "engine/dealing/books.h"

namespace sim {

namespace {

const account_totals no_totals;
// Levels are widened by half a point, far more than the rounding of a
// shifted level and less than any step of the price.
trigger_levels& levels_in(std::unordered_map<std::string, trigger_levels>& index, const std::string& symbol,
                          double point) {
  return index.try_emplace(symbol, point / 2).first->second;
}

std::vector<ticket_t> reached_in(const std::unordered_map<std::string, trigger_levels>& index,
                                 const tick_record& tick) {
  auto it = index.find(tick.symbol);
  return it == index.end() ? std::vector<ticket_t>{} : it->second.reached(tick.bid, tick.ask);
}

}  // namespace

void books::add_position(const position_record& position, double point, double ask_shift) {
  accounts_[position.login].positions.insert(position.ticket);
  ++holders_[position.symbol][position.login];
  update_stops(position, point, ask_shift);
}

void books::update_stops(const position_record& position, double point, double ask_shift) {
  trigger_levels& stops = levels_in(symbol_stops_, position.symbol, point);
  stops.remove(position.ticket);
  // A buy closes at the bid: its stop loss is reached falling, its take
  // profit rising; a sell closes at the group's ask, the other way round.
  const bool buy = position.action == MT_POSITION_BUY;
  const quote_side side = buy ? quote_side::bid : quote_side::ask;
  const double shift = buy ? 0.0 : ask_shift;
  if (position.price_sl > 0)
    stops.add(position.ticket, side, buy ? reached_when::falling : reached_when::rising, position.price_sl - shift);
  if (position.price_tp > 0)
    stops.add(position.ticket, side, buy ? reached_when::rising : reached_when::falling, position.price_tp - shift);
}

void books::remove_position(const position_record& position) {
  accounts_[position.login].positions.erase(position.ticket);
  if (auto stops = symbol_stops_.find(position.symbol); stops != symbol_stops_.end())
    stops->second.remove(position.ticket);
  auto& holders = holders_[position.symbol];
  if (auto it = holders.find(position.login); it != holders.end() && --it->second == 0) holders.erase(it);
}

void books::count(const position_record& position, const symbol_config* symbol, std::uint32_t digits, int sign) {
  account_totals& totals = accounts_[position.login];
  auto it = totals.symbols.try_emplace(position.symbol).first;
  it->second.symbol = symbol;
  it->second.count(position, digits, sign);
  if (it->second.positions == 0) totals.symbols.erase(it);
  totals.storage_units += sign * money_units(position.storage, digits);
}

void books::add_order(const order_record& order, double point, double ask_shift) {
  accounts_[order.login].orders.insert(order.ticket);
  trigger_levels& orders = levels_in(symbol_orders_, order.symbol, point);
  // Buys fill at the group's ask, sells at the bid; limits are reached
  // falling (buys) or rising (sells), stops the other way round.
  const double price = order.price_order;
  switch (order.type) {
    case MT_OP_BUY_LIMIT:
      orders.add(order.ticket, quote_side::ask, reached_when::falling, price - ask_shift);
      break;
    case MT_OP_SELL_LIMIT:
      orders.add(order.ticket, quote_side::bid, reached_when::rising, price);
      break;
    case MT_OP_BUY_STOP:
      orders.add(order.ticket, quote_side::ask, reached_when::rising, price - ask_shift);
      break;
    case MT_OP_SELL_STOP:
      orders.add(order.ticket, quote_side::bid, reached_when::falling, price);
      break;
    default:
      break;
  }
}

void books::remove_order(const order_record& order) {
  accounts_[order.login].orders.erase(order.ticket);
  if (auto orders = symbol_orders_.find(order.symbol); orders != symbol_orders_.end())
    orders->second.remove(order.ticket);
}

const account_totals& books::account(std::uint64_t login) const {
  auto it = accounts_.find(login);
  return it == accounts_.end() ? no_totals : it->second;
}

std::vector<ticket_t> books::orders_reached(const tick_record& tick) const { return reached_in(symbol_orders_, tick); }

std::vector<ticket_t> books::stops_reached(const tick_record& tick) const { return reached_in(symbol_stops_, tick); }

}  // namespace sim
