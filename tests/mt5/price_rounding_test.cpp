/*
 * Pins the rounding helpers used for prices, volumes and money amounts. normalize_price rounds
 * half away from zero at a digit count capped at 11, round_amount rounds to two places, and
 * volume_to_lots divides by one hundred million. Besides tolerant comparisons, one test demands
 * exact equality with the double nearest the decimal result, including values whose scaled form
 * exceeds 2^53.
 */
#include "mt5/price_rounding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>

namespace korvex {
namespace {

TEST(normalize_price, rounds_half_away_from_zero_with_a_small_bias) {
  struct price_case {
    double price;
    std::uint32_t digits;
    double expected;
  };
  // Among these, 0.12345 at 0 digits becomes 0, and 0.5 and -0.5 round away from zero to 1 and -1.
  const price_case cases[] = {
      {1.234567, 5, 1.23457},
      {1.234564, 5, 1.23456},
      {-1.23456, 4, -1.2346},
      {-1.23454, 4, -1.2345},
      {0.0, 5, 0.0},
      {1.005, 2, 1.01},  // 1.00499999... in binary still rounds up through the bias
      {2.675, 2, 2.68},
      {0.12345, 0, 0.0},
      {0.5, 0, 1.0},
      {-0.5, 0, -1.0},
      {12345.6789, 2, 12345.68},
      {1.234567890123456, 14, 1.23456789012},  // digits above 11 count as 11
      {1.234567890126, 11, 1.23456789013},
  };
  for (const auto& [price, digits, expected] : cases) {
    EXPECT_DOUBLE_EQ(normalize_price(price, digits), expected) << price << " at " << digits;
  }
  // Zero must come back as +0.0, not as a negative zero.
  EXPECT_FALSE(std::signbit(normalize_price(0.0, 5)));
}

// A rounded value is the double nearest to its decimal, not one step beside
// it: otherwise 1.08604 is written 1.0860400000000001. The first cases came
// out one step off before; the large ones lie beyond 2^53 once scaled.
TEST(rounding, gives_the_double_nearest_to_the_rounded_decimal) {
  struct rounding_case {
    const char* what;
    double rounded;
    double decimal;
  };
  const rounding_case cases[] = {
      {"an ask at 5 digits", normalize_price(1.08604, 5), 1.08604},
      {"a close at 5 digits", normalize_price(1.08492, 5), 1.08492},
      {"a bid at 5 digits", normalize_price(1.27232, 5), 1.27232},
      {"a price rounded down to 5 digits", normalize_price(1.0860449, 5), 1.08604},
      {"a negative price", normalize_price(-1.08604, 5), -1.08604},
      {"a price at 3 digits", normalize_price(102.058, 3), 102.058},
      {"1.14 lots", volume_to_lots(114000000), 1.14},
      {"1.57 lots", volume_to_lots(157000000), 1.57},
      {"an amount", round_amount(4.56), 4.56},
      {"an amount rounded up through the bias", round_amount(4.555), 4.56},
      {"a negative amount", round_amount(-4.56), -4.56},
      {"11 digits beyond 2^53 scaled", normalize_price(123456.12345678901, 11), 123456.12345678901},
      {"negative, beyond 2^53 scaled", normalize_price(-123456.12345678901, 11), -123456.12345678901},
      {"lots beyond 2^53 units", volume_to_lots(9007199254740994), 90071992.54740994},
      {"a whole number beyond 2^53", normalize_price(1152921504606851072.0, 0), 1152921504606851072.0},
  };
  for (const auto& [what, rounded, decimal] : cases) {
    // EXPECT_EQ rather than EXPECT_DOUBLE_EQ, so even one step off fails; 17 digits are printed so
    // that step shows.
    EXPECT_EQ(rounded, decimal) << what << ": " << std::setprecision(17) << rounded;
  }
}

TEST(normalize_price, leaves_values_beyond_integer_range_alone) {
  // Values this large, NaN and infinity all come back unchanged.
  EXPECT_EQ(normalize_price(1e20, 5), 1e20);
  EXPECT_TRUE(std::isnan(normalize_price(std::numeric_limits<double>::quiet_NaN(), 5)));
  EXPECT_EQ(normalize_price(std::numeric_limits<double>::infinity(), 2), std::numeric_limits<double>::infinity());
}

TEST(volume_to_lots, converts_units_of_a_hundred_millionth_lot) {
  // One unit is one hundred-millionth of a lot, so 123456789 units are 1.23456789 lots.
  const std::pair<std::uint64_t, double> cases[] = {
      {0, 0.0},
      {1, 0.00000001},
      {10000000, 0.1},
      {100000000, 1.0},
      {150000000, 1.5},
      {123456789, 1.23456789},
      {10000000000000, 100000.0},
  };
  for (const auto& [volume, lots] : cases) EXPECT_DOUBLE_EQ(volume_to_lots(volume), lots) << volume;
}

TEST(round_amount, rounds_to_cents) {
  // Half a cent rounds away from zero in both signs: 1234.565 up to 1234.57 and -12.345 down to
  // -12.35.
  EXPECT_DOUBLE_EQ(round_amount(1234.565), 1234.57);
  EXPECT_DOUBLE_EQ(round_amount(-12.345), -12.35);
  EXPECT_DOUBLE_EQ(round_amount(10.0), 10.0);
}

}  // namespace
}  // namespace korvex
