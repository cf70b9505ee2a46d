/*
 * Maintains the per-account and per-symbol indexes of the open book. Positions and orders are
 * added to and removed from the sets of their account and symbol, and stops_of_symbol tracks only
 * positions with a stop loss or take profit. Reads of an unknown login or symbol return shared
 * empty values instead of inserting entries.
 */
#include "engine/books.h"

namespace sim {

namespace {

// Returned by reference for logins and symbols not in the maps, so the const reads never create
// entries.
const account_totals no_totals;
const std::set<ticket_t> no_tickets;

}  // namespace

void books::add_position(const position_record& position) {
  accounts_[position.login].positions.insert(position.ticket);
  ++holders_[position.symbol][position.login];
  update_stops(position);
}

// A ticket is in the set exactly while sl or tp is above zero: sl 0 and tp 1.25 keeps it, and both
// back at 0 erase it. Erasing a ticket that is absent changes nothing.
void books::update_stops(const position_record& position) {
  auto& stops = symbol_stops_[position.symbol];
  if (position.price_sl > 0 || position.price_tp > 0)
    stops.insert(position.ticket);
  else
    stops.erase(position.ticket);
}

// Erasing from sets that do not hold the ticket is harmless, so removing twice leaves the indexes
// as they were.
void books::remove_position(const position_record& position) {
  accounts_[position.login].positions.erase(position.ticket);
  symbol_stops_[position.symbol].erase(position.ticket);
  auto& holders = holders_[position.symbol];
  if (auto it = holders.find(position.login); it != holders.end() && --it->second == 0) holders.erase(it);
}

void books::count(const position_record& position, double point, std::uint32_t digits, int sign) {
  account_totals& totals = accounts_[position.login];
  auto it = totals.symbols.try_emplace(position.symbol).first;
  it->second.count(position, point, digits, sign);
  if (it->second.positions == 0) totals.symbols.erase(it);
  totals.storage_units += sign * money_units(position.storage, digits);
}

// operator[] creates the account's totals and the symbol's set on their first order.
void books::add_order(const order_record& order) {
  accounts_[order.login].orders.insert(order.ticket);
  symbol_orders_[order.symbol].insert(order.ticket);
}

void books::remove_order(const order_record& order) {
  accounts_[order.login].orders.erase(order.ticket);
  symbol_orders_[order.symbol].erase(order.ticket);
}

// find instead of operator[], so a const read of an unknown login never inserts empty totals.
const account_totals& books::account(std::uint64_t login) const {
  auto it = accounts_.find(login);
  return it == accounts_.end() ? no_totals : it->second;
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
