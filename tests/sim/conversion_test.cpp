// Money between currencies at the prices of the moment: a direct pair, an
// inverse pair, a cross through US dollars or another currency, the side by
// the amount's sign, and the world's fixed rates only for a currency no
// priced symbol quotes.

#include "engine/dealing/conversion.h"
#include "engine/world/world_defaults.h"
#include "engine/world/world_file.h"

#include <gtest/gtest.h>

namespace sim::testing {
namespace {

// The default world's symbols; EURNOK has no feed, so no price here.
price_table market() {
  return {{"EURUSD", {"EURUSD", 1.16736, 1.16746, 1}},
          {"USDJPY", {"USDJPY", 150.000, 150.012, 1}},
          {"GBPUSD", {"GBPUSD", 1.27000, 1.27014, 1}},
          {"EURCHF", {"EURCHF", 0.95000, 0.95018, 1}}};
}

struct conversion_case {
  const char* what;
  double amount;
  const char* from;
  const char* to;
  double expected;
};

TEST(conversion, amounts_take_the_side_their_sign_calls_for) {
  const world config = parse_world(default_world_json());
  const currency_converter converter(config);
  const conversion_case cases[] = {
      {"same currency", -12.5, "USD", "USD", -12.5},
      {"direct pair, a gain at the bid", 100, "EUR", "USD", 100 * 1.16736},
      {"direct pair, a loss at the ask", -100, "EUR", "USD", -100 * 1.16746},
      {"inverse pair, a gain at 1/ask", 100, "USD", "EUR", 100 / 1.16746},
      {"inverse pair, a loss at 1/bid", -100, "USD", "EUR", -100 / 1.16736},
      {"inverse pair to dollars", 15000, "JPY", "USD", 15000 / 150.012},
      {"cross through dollars, a gain", 15000, "JPY", "EUR", 15000 / 150.012 / 1.16746},
      {"cross through dollars, a loss", -15000, "JPY", "EUR", -15000 / 150.000 / 1.16736},
      {"cross of two direct legs", 10, "GBP", "JPY", 10 * 1.27000 * 150.000},
      {"cross through euro, the only currency CHF is quoted against", 100, "CHF", "USD", 100 / 0.95018 * 1.16736},
      {"the same cross, a loss", -100, "CHF", "USD", -100 / 0.95000 * 1.16746},
      {"no priced symbol quotes NOK: the fixed rate", 100, "NOK", "USD", 100 * 0.0927},
      {"the fixed leg, then the priced one", 100, "NOK", "EUR", 100 * 0.0927 / 1.16746},
      {"a currency nobody knows counts as dollars", 50, "XYZ", "EUR", 50 / 1.16746},
  };
  const price_table prices = market();
  for (const conversion_case& item : cases)
    EXPECT_NEAR(converter.convert(item.amount, item.from, item.to, prices), item.expected, 1e-9) << item.what;
}

TEST(conversion, margin_takes_the_ask_and_a_priced_pair_replaces_the_fixed_rate) {
  const world config = parse_world(default_world_json());
  const currency_converter converter(config);
  price_table prices = market();
  EXPECT_DOUBLE_EQ(converter.rate("EUR", "USD", conversion_side::ask, prices), 1.16746);
  EXPECT_DOUBLE_EQ(converter.rate("USD", "EUR", conversion_side::ask, prices), 1 / 1.16736);
  EXPECT_DOUBLE_EQ(converter.rate("NOK", "EUR", conversion_side::ask, prices), 0.0927 * (1 / 1.16736));
  prices["EURNOK"] = {"EURNOK", 11.70000, 11.70120, 1};
  EXPECT_DOUBLE_EQ(converter.rate("NOK", "EUR", conversion_side::ask, prices), 1 / 11.70000);
  EXPECT_DOUBLE_EQ(converter.rate("NOK", "EUR", conversion_side::bid, prices), 1 / 11.70120);
}

}  // namespace
}  // namespace sim::testing
