#pragma once
// Indexes over the open book of a trading state: the positions and pending
// orders of each account, the pending orders and the positions with stops
// of each symbol, the accounts holding each symbol, and each account's sums
// per symbol (exposure.h) and of swaps. Kept up to date as positions and orders come and go, so a deal touches
// only its account, a tick only its symbol's orders and stops, and an
// account is valued from a handful of sums instead of its whole book.

#include "engine/dealing/exposure.h"
#include "engine/dealing/triggers.h"
#include "engine/records.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace sim {

struct account_totals {
  std::map<std::string, exposure> symbols;  // symbols with open positions
  std::int64_t storage_units = 0;           // swaps, in units of the account currency's last digit
  std::set<ticket_t> positions;
  std::set<ticket_t> orders;
};

class books {
 public:
  // Opened and closed positions. A changing position is taken out of its
  // account's sums before the change and counted again after it: sign -1
  // and +1, with its symbol's settings and the account currency's digits.
  // Counting never touches the indexes, so it is safe while walking them.
  // Levels take the symbol's point and the spread difference, as a price,
  // that the account's group adds to the ask.
  void add_position(const position_record& position, double point, double ask_shift);
  void remove_position(const position_record& position);
  void count(const position_record& position, const symbol_config* symbol, std::uint32_t digits, int sign);
  // The position's stop loss or take profit changed.
  void update_stops(const position_record& position, double point, double ask_shift);
  void add_order(const order_record& order, double point, double ask_shift);
  void remove_order(const order_record& order);

  // Never null: an account without open positions has empty totals.
  const account_totals& account(std::uint64_t login) const;
  // Pending orders, and positions by their stops, of the tick's symbol
  // whose levels its prices may reach, in ticket order.
  std::vector<ticket_t> orders_reached(const tick_record& tick) const;
  std::vector<ticket_t> stops_reached(const tick_record& tick) const;
  // The accounts with open positions, by symbol, with how many each holds.
  using holder_index = std::unordered_map<std::string, std::map<std::uint64_t, std::size_t>>;
  const holder_index& holders() const { return holders_; }

 private:
  std::unordered_map<std::uint64_t, account_totals> accounts_;
  std::unordered_map<std::string, trigger_levels> symbol_orders_;
  std::unordered_map<std::string, trigger_levels> symbol_stops_;
  holder_index holders_;
};

}  // namespace sim
