#include "mt5/lots_to_volume.h"

#include <cmath>
#include <limits>

namespace korvex {
namespace {

constexpr double units_per_lot = 100000000.0;
constexpr std::int64_t whole_units_per_lot = 100000000;
constexpr double rounding_bias = 0.5000001;
// Below 2^51 units a lot count times units_per_lot is still exact enough to
// scale in one step; above it the whole lots are scaled apart from the
// fraction.
constexpr double one_step_limit = 22517998.13685248;
// Lot counts from here on would no longer fit 64 bits once scaled.
constexpr double representable_limit = 9.2e10;

}  // namespace

std::uint64_t lots_to_volume(double lots) noexcept {
  if (lots == 0) return 0;
  if (!(std::abs(lots) < representable_limit)) return std::numeric_limits<std::uint64_t>::max();
  const double bias = lots > 0 ? rounding_bias : -rounding_bias;
  std::int64_t units = 0;
  if (std::abs(lots) < one_step_limit) {
    units = static_cast<std::int64_t>(lots * units_per_lot + bias);
  } else {
    const double whole = std::trunc(lots);
    units = static_cast<std::int64_t>(whole) * whole_units_per_lot +
            static_cast<std::int64_t>((lots - whole) * units_per_lot + bias);
  }
  // A negative count wraps to 2^63 or more, far above any symbol's maximum.
  return static_cast<std::uint64_t>(units);
}

}  // namespace korvex
