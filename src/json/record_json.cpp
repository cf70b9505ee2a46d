// Writers of the gateway's own records: candles, ticks, trade results.

#include "json/entity_json.h"

namespace korvex {

nlohmann::json candle_list_json(const std::vector<candle_data>& candles) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& candle : candles) {
    list.push_back({{"close", candle.close},
                    {"high", candle.high},
                    {"last", candle.last},
                    {"low", candle.low},
                    {"open", candle.open},
                    {"time", candle.time},
                    {"volume", candle.volume}});
  }
  return list;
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
