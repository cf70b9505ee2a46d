#pragma once
// An account's open positions in one symbol, summed so that their margin
// and floating profit come from a handful of figures however many positions
// there are: per side the volume and the volume times the open price. Both
// are kept exact, in volume units and whole points, so positions that come
// and go leave no rounding behind.

#include "engine/records.h"

#include <cstdint>

namespace sim {

struct side_sums {
  std::uint64_t volume = 0;  // in volume units
  __int128 value = 0;        // volume units times the open price in points
};

struct exposure {
  const symbol_config* symbol = nullptr;  // in the world, which outlives the books; null if unknown
  side_sums buy;
  side_sums sell;
  std::size_t positions = 0;
  // The positions' own profits of their last change, in units of the
  // account currency's last digit: the profit while the symbol has no price.
  std::int64_t profit_units = 0;

  // Counts a position in (sign 1) or out (sign -1), with the account
  // currency's digits.
  void count(const position_record& position, std::uint32_t digits, int sign);
};

// Margin of the positions in the symbol's margin currency, the margin rate applied.
double exposure_margin(const symbol_config& symbol, const exposure& sums, std::uint32_t leverage);
// Floating profit of the positions at a bid and ask, in the profit currency.
double exposure_profit(const symbol_config& symbol, const exposure& sums, double bid, double ask);

// A price in whole points of the symbol.
std::int64_t price_points(double price, double point);

// Money in units of the last digit of a currency with that many digits.
std::int64_t money_units(double amount, std::uint32_t digits);
double money_of_units(std::int64_t units, std::uint32_t digits);

}  // namespace sim
