// Writers of the gateway's own records: candles, ticks, trade results.

#include "json/entity_json.h"
#include "json/json_text.h"

#include <string>

namespace korvex {

namespace {

using json_text::append_number;

// The most one bar takes: seven keys and their punctuation, five prices of
// at most 24 characters, two integers of at most 20 and "false".
constexpr std::size_t max_candle_length = 64 + 5 * 24 + 2 * 20 + 5;

}  // namespace

std::string candle_list_text(const std::vector<candle_data>& candles) {
  // Written straight into one string: a month of M1 bars is some 43,000
  // objects, and a document of them would cost several allocations each.
  std::string out;
  out.reserve(2 + candles.size() * max_candle_length);
  out += '[';
  for (const auto& candle : candles) {
    if (out.size() > 1) out += ',';
    out += "{\"close\":";
    append_number(out, candle.close);
    out += ",\"high\":";
    append_number(out, candle.high);
    out += candle.last ? ",\"last\":true,\"low\":" : ",\"last\":false,\"low\":";
    append_number(out, candle.low);
    out += ",\"open\":";
    append_number(out, candle.open);
    out += ",\"time\":";
    append_number(out, candle.time);
    out += ",\"volume\":";
    append_number(out, candle.volume);
    out += '}';
  }
  out += ']';
  return out;
}

nlohmann::json tick_json(const tick_data& tick) {
  return {{"ask", tick.ask}, {"bid", tick.bid}, {"symbol", tick.symbol}, {"time", tick.time}};
}

nlohmann::json tick_list_json(const std::vector<tick_data>& ticks) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& tick : ticks) list.push_back(tick_json(tick));
  return list;
}

nlohmann::json trade_result_json(std::uint64_t order_ticket) { return {{"order_id", order_ticket}}; }

}  // namespace korvex
