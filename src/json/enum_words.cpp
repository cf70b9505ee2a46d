/*
 * Turns enumerated numbers into JSON words by a linear search of a small constant table per
 * enumeration; each public function hands its value and its table to word_of. A value found in no
 * row gets the table's first word. Tables are not dense: fill policies use 1, 2 and 4, and deal
 * actions skip from 9 to 17.
 */
#include "json/enum_words.h"

#include <span>

namespace korvex {
namespace {

struct word_row {
  std::uint64_t value;
  std::string_view word;
};

// Needs a non-empty table, as front() is read on a miss; deal action 10 finds no row and gives
// "buy".
std::string_view word_of(std::span<const word_row> table, std::uint64_t value) {
  for (const auto& row : table) {
    if (row.value == value) return row.word;
  }
  return table.front().word;
}

constexpr word_row week_days[] = {{0, "sunday"},   {1, "monday"}, {2, "tuesday"}, {3, "wednesday"},
                                  {4, "thursday"}, {5, "friday"}, {6, "saturday"}};
constexpr word_row trade_modes[] = {{0, "disabled"}, {1, "longonly"}, {2, "shortonly"}, {3, "closeonly"}, {4, "full"}};
// Compared whole: flags 3 match no row and are written "FoK".
constexpr word_row fill_policies[] = {{1, "FoK"}, {2, "IoC"}, {4, "BoC"}};
constexpr word_row calculation_modes[] = {{0, "forex"},    {1, "futures"},     {2, "cfd"},
                                          {3, "cfdindex"}, {4, "cfdleverage"}, {5, "forexnoleverage"}};
constexpr word_row swap_types[] = {{0, "disabled"}, {1, "points"}};
constexpr word_row order_types[] = {{0, "buy"},       {1, "sell"},    {2, "buyLimit"},
                                    {3, "sellLimit"}, {4, "buyStop"}, {5, "sellStop"}};
constexpr word_row order_states[] = {{0, "started"}, {1, "placed"},   {2, "canceled"}, {3, "partial"},
                                     {4, "filled"},  {5, "rejected"}, {6, "expired"}};
constexpr word_row position_types[] = {{0, "buy"}, {1, "sell"}};
constexpr word_row deal_actions[] = {
    {0, "buy"},        {1, "sell"},  {2, "balance"},    {3, "credit"},           {4, "charge"},
    {5, "correction"}, {6, "bonus"}, {7, "commission"}, {8, "commission_daily"}, {9, "commission_monthly"},
    {17, "tax"}};
constexpr word_row deal_entries[] = {{0, "in"}, {1, "out"}, {2, "inOut"}, {3, "outBy"}};
constexpr word_row entity_actions[] = {{1, "add"}, {2, "update"}, {3, "remove"}};

}  // namespace

// Day 7 and above find no row and give "sunday".
std::string_view week_day_word(std::uint32_t day) { return word_of(week_days, day); }
std::string_view trade_mode_word(std::uint32_t mode) { return word_of(trade_modes, mode); }
std::string_view fill_policy_word(std::uint32_t flags) { return word_of(fill_policies, flags); }
std::string_view calculation_mode_word(std::uint32_t mode) { return word_of(calculation_modes, mode); }
std::string_view swap_type_word(std::uint32_t mode) { return word_of(swap_types, mode); }
std::string_view order_type_word(std::uint32_t type) { return word_of(order_types, type); }
std::string_view order_state_word(std::uint32_t state) { return word_of(order_states, state); }
std::string_view position_type_word(std::uint32_t action) { return word_of(position_types, action); }
std::string_view deal_action_word(std::uint32_t action) { return word_of(deal_actions, action); }
std::string_view deal_entry_word(std::uint32_t entry) { return word_of(deal_entries, entry); }
// The enumeration is compared as its number; a value with no row, such as 0, gives "add".
std::string_view entity_action_word(entity_action action) {
  return word_of(entity_actions, static_cast<std::uint64_t>(action));
}

}  // namespace korvex
