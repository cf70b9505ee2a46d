#pragma once
// Indexes over the open book of a trading state: the positions and pending
// orders of each account and of each symbol, and each account's running
// totals of margin, floating profit and swaps. Kept up to date as positions
// and orders come and go, so a deal touches only its account and a tick
// only its symbol, instead of walking every account's whole book.

#include "engine/records.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

namespace sim {

// An account's sums over its open positions. Profit and swaps are counted
// in units of the account currency's last digit, exactly as the positions
// show them; margin is the unrounded sum of the positions' margins.
struct account_totals {
  double margin = 0.0;
  std::int64_t profit_units = 0;
  std::int64_t storage_units = 0;
  std::set<ticket_t> positions;
  std::set<ticket_t> orders;
};

class books {
 public:
  // Opened and closed positions. A changing position is taken out of its
  // account's totals before the change and counted again after it: sign -1
  // and +1, with its margin in the account currency and that currency's
  // digits. Counting never touches the indexes, so it is safe while walking
  // them.
  // position is the one kept in the state: the symbol's index points at it.
  void add_position(position_record& position);
  void remove_position(const position_record& position);
  void count(const position_record& position, double margin, std::uint32_t digits, int sign);
  // A price change moved one of the account's positions' profit.
  void add_profit(std::uint64_t login, std::int64_t units) { accounts_[login].profit_units += units; }
  // The position's stop loss or take profit changed.
  void update_stops(const position_record& position);
  void add_order(const order_record& order);
  void remove_order(const order_record& order);

  // Never null: an account without open positions has empty totals.
  const account_totals& account(std::uint64_t login) const;
  // Open positions of a symbol by ticket, pointing into the state, so a tick
  // reaches them without a look-up each; its pending orders by ticket.
  using position_index = std::map<ticket_t, position_record*>;
  const position_index& positions_of_symbol(const std::string& symbol) const;
  const std::set<ticket_t>& orders_of_symbol(const std::string& symbol) const;
  // Open positions of a symbol with a stop loss or take profit.
  const std::set<ticket_t>& stops_of_symbol(const std::string& symbol) const;

 private:
  std::unordered_map<std::uint64_t, account_totals> accounts_;
  std::unordered_map<std::string, position_index> symbol_positions_;
  std::unordered_map<std::string, std::set<ticket_t>> symbol_orders_;
  std::unordered_map<std::string, std::set<ticket_t>> symbol_stops_;
};

// Money in units of the last digit of a currency with that many digits.
std::int64_t money_units(double amount, std::uint32_t digits);
double money_of_units(std::int64_t units, std::uint32_t digits);

}  // namespace sim
