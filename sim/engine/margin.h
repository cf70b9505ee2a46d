#pragma once
// Margin and profit of positions per calculation mode, and the trading state
// of an account (equity, margin, free margin, margin level) from its
// positions at current prices.

#include "engine/records.h"
#include "engine/world.h"

#include <cstdint>
#include <vector>

namespace sim {

// Margin of a volume at a price, in the symbol's margin currency.
double margin_in_symbol_currency(const symbol_config& symbol, std::uint64_t volume, double price,
                                 std::uint32_t leverage);
// Profit of a volume moved from open to close, in the symbol's profit currency.
double profit_in_symbol_currency(const symbol_config& symbol, std::uint32_t position_action, std::uint64_t volume,
                                 double open, double close);

// Margin and profit in the account's currency.
double position_margin(const world& config, const symbol_config& symbol, const std::string& currency,
                       std::uint64_t volume, double price, std::uint32_t leverage);
double position_profit(const world& config, const symbol_config& symbol, const std::string& currency,
                       std::uint32_t position_action, std::uint64_t volume, double open, double close);

// The account's state from its balance and the sums over its positions of
// margin, floating profit and swaps, in an account currency of that many
// digits.
account_state account_state_of(const user_record& user, std::uint32_t digits, double margin, double profit,
                               double storage);

// Rounds money to the account currency's digits.
double round_money(double amount, std::uint32_t digits);

}  // namespace sim
