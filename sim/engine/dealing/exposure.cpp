#include "engine/dealing/exposure.h"

#include "engine/dealing/margin.h"

#include <cmath>

namespace sim {

namespace {

// Lots, and lots times price, of a side's sums.
double lots_in(const side_sums& side) { return lots_of(side.volume); }
double lots_price_in(const side_sums& side, double point) {
  return static_cast<double>(side.value) * point / volume_units_per_lot;
}

// What a side would fetch closed at a price, less what it cost, in points
// times volume units: exact, however large the sums.
__int128 gain_of(const side_sums& side, double close, double point) {
  return static_cast<__int128>(price_points(close, point)) * side.volume - side.value;
}

}  // namespace

std::int64_t price_points(double price, double point) { return std::llround(price / point); }

std::int64_t money_units(double amount, std::uint32_t digits) { return std::llround(amount * money_scale(digits)); }

double money_of_units(std::int64_t units, std::uint32_t digits) {
  return static_cast<double>(units) / money_scale(digits);
}

void exposure::count(const position_record& position, std::uint32_t digits, int sign) {
  const double point = symbol ? symbol->point : symbol_config{}.point;
  side_sums& side = position.action == MT_POSITION_BUY ? buy : sell;
  const __int128 value = static_cast<__int128>(price_points(position.price_open, point)) * position.volume;
  if (sign > 0) {
    side.volume += position.volume;
    side.value += value;
    ++positions;
  } else {
    side.volume -= position.volume;
    side.value -= value;
    --positions;
  }
  profit_units += sign * money_units(position.profit, digits);
}

double exposure_margin(const symbol_config& symbol, const exposure& sums, std::uint32_t leverage) {
  const double lots = lots_in(sums.buy) + lots_in(sums.sell);
  const double lots_price = lots_price_in(sums.buy, symbol.point) + lots_price_in(sums.sell, symbol.point);
  return margin_of_lots(symbol, lots, lots_price, leverage);
}

double exposure_profit(const symbol_config& symbol, const exposure& sums, double bid, double ask) {
  // Buys close at the bid, sells at the ask.
  const __int128 points = gain_of(sums.buy, bid, symbol.point) - gain_of(sums.sell, ask, symbol.point);
  return static_cast<double>(points) * symbol.point / volume_units_per_lot * profit_per_lot_move(symbol);
}

}  // namespace sim
