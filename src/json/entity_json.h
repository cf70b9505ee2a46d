#pragma once
// JSON of the records the gateway hands to clients. Keys come out in
// ascending byte order (the JSON object is a sorted map); a null object
// pointer is written as null. Text is UTF-8; a lone UTF-16 surrogate in a
// platform string throws std::system_error. The documents of the busiest
// read routes are written as text directly (`..._text`), exactly as the
// compact dump of the same document would be; their `append_..._text` forms
// write it at the end of a string the caller keeps (an answer's body).

#include "mt5/query_records.h"
#include "platform/mt5_api.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace korvex {

nlohmann::json account_json(const IMTAccount* account);
std::string account_text(const IMTAccount* account);
void append_account_text(std::string& out, const IMTAccount* account);
// A symbol's specification as the account's group sees it.
std::string symbol_text(const IMTConSymbol* symbol);
void append_symbol_text(std::string& out, const IMTConSymbol* symbol);
std::string symbol_list_text(const std::vector<symbol_data>& symbols);

nlohmann::json order_json(const IMTOrder* order);
nlohmann::json position_json(const IMTPosition* position);
std::string position_text(const IMTPosition* position);
void append_position_text(std::string& out, const IMTPosition* position);
nlohmann::json deal_json(const IMTDeal* deal);
// Arrays in the platform array's order; [] when empty, null for null.
nlohmann::json order_array_json(const IMTOrderArray* orders);
std::string position_array_text(const IMTPositionArray* positions);
void append_position_array_text(std::string& out, const IMTPositionArray* positions);
nlohmann::json deal_array_json(const IMTDealArray* deals);

// The text of the candle list, exactly as the dump of its JSON array with
// the keys in the same order; written directly, as it may hold tens of
// thousands of bars.
std::string candle_list_text(const std::vector<candle_data>& candles);
nlohmann::json tick_json(const tick_data& tick);
nlohmann::json tick_list_json(const std::vector<tick_data>& ticks);
// The answer of a trade operation: the ticket of its order.
nlohmann::json trade_result_json(std::uint64_t order_ticket);

}  // namespace korvex
