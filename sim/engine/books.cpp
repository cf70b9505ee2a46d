#include "engine/books.h"

#include <cmath>

namespace sim {

namespace {

const account_totals no_totals;
const std::set<ticket_t> no_tickets;
const books::position_index no_positions;

double scale_of(std::uint32_t digits) { return std::pow(10.0, static_cast<int>(digits)); }

}  // namespace

std::int64_t money_units(double amount, std::uint32_t digits) { return std::llround(amount * scale_of(digits)); }

double money_of_units(std::int64_t units, std::uint32_t digits) {
  return static_cast<double>(units) / scale_of(digits);
}

void books::add_position(position_record& position) {
  accounts_[position.login].positions.insert(position.ticket);
  symbol_positions_[position.symbol][position.ticket] = &position;
  update_stops(position);
}

void books::update_stops(const position_record& position) {
  auto& stops = symbol_stops_[position.symbol];
  if (position.price_sl > 0 || position.price_tp > 0)
    stops.insert(position.ticket);
  else
    stops.erase(position.ticket);
}

void books::remove_position(const position_record& position) {
  account_totals& totals = accounts_[position.login];
  totals.positions.erase(position.ticket);
  // Start again from an exact zero once the book is flat, so the margin sum
  // never carries rounding left over from positions long gone.
  if (totals.positions.empty()) totals.margin = 0.0;
  symbol_positions_[position.symbol].erase(position.ticket);
  symbol_stops_[position.symbol].erase(position.ticket);
}

void books::count(const position_record& position, double margin, std::uint32_t digits, int sign) {
  account_totals& totals = accounts_[position.login];
  totals.margin += sign * margin;
  totals.profit_units += sign * money_units(position.profit, digits);
  totals.storage_units += sign * money_units(position.storage, digits);
}

void books::add_order(const order_record& order) {
  accounts_[order.login].orders.insert(order.ticket);
  symbol_orders_[order.symbol].insert(order.ticket);
}

void books::remove_order(const order_record& order) {
  accounts_[order.login].orders.erase(order.ticket);
  symbol_orders_[order.symbol].erase(order.ticket);
}

const account_totals& books::account(std::uint64_t login) const {
  auto it = accounts_.find(login);
  return it == accounts_.end() ? no_totals : it->second;
}

const books::position_index& books::positions_of_symbol(const std::string& symbol) const {
  auto it = symbol_positions_.find(symbol);
  return it == symbol_positions_.end() ? no_positions : it->second;
}

const std::set<ticket_t>& books::stops_of_symbol(const std::string& symbol) const {
  auto it = symbol_stops_.find(symbol);
  return it == symbol_stops_.end() ? no_tickets : it->second;
}

const std::set<ticket_t>& books::orders_of_symbol(const std::string& symbol) const {
  auto it = symbol_orders_.find(symbol);
  return it == symbol_orders_.end() ? no_tickets : it->second;
}

}  // namespace sim
