#pragma once
// Rounding of prices, volumes and amounts to a fixed number of decimals.

#include <cstdint>

namespace korvex {

// Rounds `value` to 1/`scale` (scale a power of ten) half away from zero,
// with a small bias of 0.0000001 units so that values a hair below the
// midpoint through binary representation still round up. The integral part
// is kept apart so large prices lose no precision to the scaling.
double round_to_scale(double value, double scale) noexcept;

// A price rounded to a symbol's digits; digits above 11 count as 11.
double normalize_price(double price, std::uint32_t digits) noexcept;

// A trade server volume (1/100000000 lot) in lots.
double volume_to_lots(std::uint64_t volume) noexcept;

// A money amount rounded to cents.
double round_amount(double amount) noexcept;

}  // namespace korvex
