#pragma once
// JSON words of enumerated values. A value without a word of its own is
// written as the word of the table's first row.

#include "mt5/entity_event.h"

#include <cstdint>
#include <string_view>

namespace korvex {

std::string_view week_day_word(std::uint32_t day);       // 0 = Sunday
std::string_view trade_mode_word(std::uint32_t mode);    // symbol trade mode
std::string_view fill_policy_word(std::uint32_t flags);  // compared whole, not by bit
std::string_view calculation_mode_word(std::uint32_t mode);
std::string_view swap_type_word(std::uint32_t mode);
std::string_view order_type_word(std::uint32_t type);
std::string_view order_state_word(std::uint32_t state);
std::string_view position_type_word(std::uint32_t action);
std::string_view deal_action_word(std::uint32_t action);
std::string_view deal_entry_word(std::uint32_t entry);
std::string_view entity_action_word(entity_action action);

}  // namespace korvex
