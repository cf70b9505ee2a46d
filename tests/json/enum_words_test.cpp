/*
 * Checks that each enum-to-word function gives each known value its word and gives any other value
 * the word of its table's first row. One loop drives every table through table_case, and a last
 * test covers the event action words.
 */
#include "json/enum_words.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace korvex {
namespace {

// Holds one table: a name to tell failures apart, the function under test, and the value and word
// pairs. The function sits behind std::function so that one loop can call every table's function.
struct table_case {
  std::string name;
  std::function<std::string_view(std::uint32_t)> word_of;
  std::vector<std::pair<std::uint32_t, std::string_view>> words;  // fallbacks included
};

// Gaps are checked as well as ends. Deal action 10 and 16 fall back to buy even though 17 is tax.
// Fill policy gives 3, the first two flags together, the word FoK rather than a mixed word.
TEST(enum_words, give_each_value_its_word_and_unknown_values_the_first_row) {
  const table_case tables[] = {
      {"week day",
       week_day_word,
       {{0, "sunday"},
        {1, "monday"},
        {2, "tuesday"},
        {3, "wednesday"},
        {4, "thursday"},
        {5, "friday"},
        {6, "saturday"},
        {7, "sunday"}}},
      {"trade mode",
       trade_mode_word,
       {{0, "disabled"}, {1, "longonly"}, {2, "shortonly"}, {3, "closeonly"}, {4, "full"}, {5, "disabled"}}},
      {"fill policy", fill_policy_word, {{1, "FoK"}, {2, "IoC"}, {4, "BoC"}, {3, "FoK"}, {0, "FoK"}, {6, "FoK"}}},
      {"calculation mode",
       calculation_mode_word,
       {{0, "forex"},
        {1, "futures"},
        {2, "cfd"},
        {3, "cfdindex"},
        {4, "cfdleverage"},
        {5, "forexnoleverage"},
        {6, "forex"},
        {32, "forex"}}},
      {"swap type", swap_type_word, {{0, "disabled"}, {1, "points"}, {2, "disabled"}}},
      {"order type",
       order_type_word,
       {{0, "buy"},
        {1, "sell"},
        {2, "buyLimit"},
        {3, "sellLimit"},
        {4, "buyStop"},
        {5, "sellStop"},
        {6, "buy"},
        {4294967295u, "buy"}}},
      {"order state",
       order_state_word,
       {{0, "started"},
        {1, "placed"},
        {2, "canceled"},
        {3, "partial"},
        {4, "filled"},
        {5, "rejected"},
        {6, "expired"},
        {7, "started"}}},
      {"position type", position_type_word, {{0, "buy"}, {1, "sell"}, {2, "buy"}}},
      {"deal action",
       deal_action_word,
       {{0, "buy"},
        {1, "sell"},
        {2, "balance"},
        {3, "credit"},
        {4, "charge"},
        {5, "correction"},
        {6, "bonus"},
        {7, "commission"},
        {8, "commission_daily"},
        {9, "commission_monthly"},
        {10, "buy"},
        {16, "buy"},
        {17, "tax"},
        {18, "buy"}}},
      {"deal entry", deal_entry_word, {{0, "in"}, {1, "out"}, {2, "inOut"}, {3, "outBy"}, {4, "in"}}},
  };
  for (const auto& table : tables) {
    // A failure message names the table and the value that gave the wrong word.
    for (const auto& [value, word] : table.words) EXPECT_EQ(table.word_of(value), word) << table.name << " " << value;
  }
}

TEST(enum_words, name_event_actions) {
  EXPECT_EQ(entity_action_word(entity_action::add), "add");
  EXPECT_EQ(entity_action_word(entity_action::update), "update");
  EXPECT_EQ(entity_action_word(entity_action::remove), "remove");
  // A value made from 0 is also written as add.
  EXPECT_EQ(entity_action_word(static_cast<entity_action>(0)), "add");
}

}  // namespace
}  // namespace korvex
