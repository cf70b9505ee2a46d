#pragma once
// Volumes in lots, as clients give them, to the trade server's unit of
// 1/100000000 lot.

#include <cstdint>

namespace korvex {

// Rounds half away from zero with a small bias, so that a lot count a hair
// below its decimal value through binary representation still converts to
// it (0.015 gives 1500000). A negative volume gives a number of at least
// 2^63, so it fails every maximum check; so do NaN and volumes beyond what
// 64 bits hold.
std::uint64_t lots_to_volume(double lots) noexcept;

}  // namespace korvex
