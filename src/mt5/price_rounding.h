#pragma once
// Rounding of prices, volumes and amounts to a fixed number of decimals.

#include <cstdint>

namespace korvex {

// Each rounds half away from zero, biased so that a value a hair below the
// midpoint through binary representation still rounds up, and gives the
// double nearest to the rounded decimal: one of up to 15 significant digits
// is written as itself.

// A price rounded to a symbol's digits; digits above 11 count as 11.
double normalize_price(double price, std::uint32_t digits) noexcept;

// A trade server volume (1/100000000 lot) in lots.
double volume_to_lots(std::uint64_t volume) noexcept;

// A money amount rounded to cents.
double round_amount(double amount) noexcept;

}  // namespace korvex
