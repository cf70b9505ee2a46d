#include "mt5/price_rounding.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace korvex {
namespace {

constexpr std::uint32_t max_price_digits = 11;
constexpr std::array<double, max_price_digits + 1> powers_of_ten = {1.0, 10.0, 100.0, 1e3, 1e4,  1e5,
                                                                    1e6, 1e7,  1e8,   1e9, 1e10, 1e11};
constexpr double rounding_bias = 0.5000001;
constexpr double volume_units_per_lot = 100000000.0;
constexpr double cents = 100.0;
constexpr double integral_limit = 9.2e18;

}  // namespace

double round_to_scale(double value, double scale) noexcept {
  // Beyond the 64-bit range (and for NaN) the integer steps are undefined;
  // such a value has no decimals worth rounding and stays as it is.
  if (!(std::abs(value) < integral_limit)) return value;
  const auto integral = static_cast<double>(static_cast<std::int64_t>(value));
  const double fraction = (value - integral) * scale;
  // Zero takes the negative bias; the truncation brings it back to 0.
  const double biased = value > 0 ? fraction + rounding_bias : fraction - rounding_bias;
  return static_cast<double>(static_cast<std::int64_t>(biased)) / scale + integral;
}

double normalize_price(double price, std::uint32_t digits) noexcept {
  return round_to_scale(price, powers_of_ten[std::min(digits, max_price_digits)]);
}

double volume_to_lots(std::uint64_t volume) noexcept {
  return round_to_scale(static_cast<double>(volume) / volume_units_per_lot, volume_units_per_lot);
}

double round_amount(double amount) noexcept { return round_to_scale(amount, cents); }

}  // namespace korvex
