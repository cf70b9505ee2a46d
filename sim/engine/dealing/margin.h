#pragma once
// Margin and profit of positions per calculation mode, in the symbol's own
// currencies, and the trading state of an account from its sums.

#include "engine/records.h"

#include <cstdint>
#include <string>

namespace sim {

inline double lots_of(std::uint64_t volume) { return static_cast<double>(volume) / volume_units_per_lot; }

// Margin of positions of lots lots whose lots times open price sum to
// lots_price, in the symbol's margin currency, the margin rate applied.
// Linear in both, so a sum of positions is charged what its parts are.
double margin_of_lots(const symbol_config& symbol, double lots, double lots_price, std::uint32_t leverage);
// The currency margin_of_lots is in: index and futures margins are priced
// in the profit currency.
const std::string& margin_currency(const symbol_config& symbol);

// Profit of one lot moved by one unit of price, in the profit currency.
double profit_per_lot_move(const symbol_config& symbol);
// Profit of a volume moved from open to close, in the symbol's profit currency.
double profit_in_symbol_currency(const symbol_config& symbol, std::uint32_t position_action, std::uint64_t volume,
                                 double open, double close);

// The account's state from its balance and its margin, floating profit and
// swaps in the account currency, of that many digits.
account_state account_state_of(const user_record& user, std::uint32_t digits, double margin, double profit,
                               double storage);

// Rounds money to the account currency's digits.
double round_money(double amount, std::uint32_t digits);
// 10 to the power of a currency's digits, from a table for the usual ones:
// money is rounded several times for every account read.
double money_scale(std::uint32_t digits);

}  // namespace sim
