#include "mt5/price_rounding.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace korvex {
namespace {

constexpr std::uint32_t max_price_digits = 11;
constexpr std::array<std::int64_t, max_price_digits + 1> powers_of_ten = {
    1,         10,         100,         1'000,         10'000,         100'000,
    1'000'000, 10'000'000, 100'000'000, 1'000'000'000, 10'000'000'000, 100'000'000'000};
constexpr double rounding_bias = 0.5000001;
constexpr std::uint32_t volume_places = 8;
constexpr double volume_units_per_lot = 100000000.0;
constexpr std::uint32_t cent_places = 2;
constexpr double integral_limit = 9.2e18;
// Integers up to 2^53 are exact in a double.
constexpr std::int64_t exact_integer_limit = std::int64_t{1} << 53;

// The double nearest to the decimal whole + units / 10^places. Added in two
// steps (units / 10^places, then whole) the sum rounds twice and can land one
// step off it, so that 1.08604 would be written 1.0860400000000001. Below 2^53
// the scaled integer is exact and one division rounds once; beyond, the
// decimal's text is read back, which rounds once as well.
double nearest_to_decimal(std::int64_t whole, std::int64_t units, std::uint32_t places) noexcept {
  const std::int64_t scale = powers_of_ten[places];
  if (std::abs(whole) < exact_integer_limit / scale) {
    return static_cast<double>(whole * scale + units) / static_cast<double>(scale);
  }
  // Here a double's step is wider than 1/10^places, so the rounding never
  // carried into the whole part; whole and units share their sign.
  std::array<char, 48> text{};
  const auto written = fmt::format_to_n(text.data(), text.size(), "{}{}.{:0{}}", whole < 0 ? "-" : "",
                                        static_cast<std::uint64_t>(std::abs(whole)),
                                        static_cast<std::uint64_t>(std::abs(units)), places);
  double nearest = 0;
  std::from_chars(text.data(), written.out, nearest);
  return nearest;
}

// Rounds `value` to `places` decimals half away from zero, with a small bias
// of 0.0000001 units so that values a hair below the midpoint through binary
// representation still round up. The integral part is kept apart while the
// decision is taken, so large values lose no precision to the scaling.
double round_to_places(double value, std::uint32_t places) noexcept {
  // Beyond the 64-bit range (and for NaN) the integer steps are undefined;
  // such a value has no decimals worth rounding and stays as it is.
  if (!(std::abs(value) < integral_limit)) return value;
  const auto whole = static_cast<std::int64_t>(value);
  const double fraction = (value - static_cast<double>(whole)) * static_cast<double>(powers_of_ten[places]);
  // Zero takes the negative bias; the truncation brings it back to 0.
  const double biased = value > 0 ? fraction + rounding_bias : fraction - rounding_bias;
  return nearest_to_decimal(whole, static_cast<std::int64_t>(biased), places);
}

}  // namespace

double normalize_price(double price, std::uint32_t digits) noexcept {
  return round_to_places(price, std::min(digits, max_price_digits));
}

double volume_to_lots(std::uint64_t volume) noexcept {
  return round_to_places(static_cast<double>(volume) / volume_units_per_lot, volume_places);
}

double round_amount(double amount) noexcept { return round_to_places(amount, cent_places); }

}  // namespace korvex
