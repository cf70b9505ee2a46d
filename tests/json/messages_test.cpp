/*
 * Checks the JSON sent to clients: update messages for ticks, margin calls, stop-outs, accounts
 * and entities; error bodies built from exceptions; and lists of candles, ticks, trade results and
 * symbols. Each case is compared as exact dump text. In every expected string the keys are in
 * alphabetical order, as nlohmann::json objects dump them. The hand-written candle and symbol text
 * must match such a dump, and every entity writer must give null for a null pointer.
 */
#include "json/messages.h"

#include "json/entity_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace korvex {
namespace {

TEST(messages, tick_events_always_update) {
  // The fields are symbol, bid, ask and time in that order, but the dump sorts the keys, so ask
  // comes first.
  const tick_data tick{"EURUSD", 1.08001, 1.08012, 1765500000123};
  EXPECT_EQ(
      tick_message(tick).dump(),
      R"({"action":"update","type":"tick","value":{"ask":1.08012,"bid":1.08001,"symbol":"EURUSD","time":1765500000123}})");
}

TEST(messages, margin_call_and_stop_out_carry_a_boolean) {
  EXPECT_EQ(margin_call_message(true).dump(), R"({"action":"update","type":"margin_call","value":true})");
  EXPECT_EQ(margin_call_message(false).dump(), R"({"action":"update","type":"margin_call","value":false})");
  EXPECT_EQ(stop_out_message(true).dump(), R"({"action":"update","type":"stop_out","value":true})");
}

TEST(messages, a_missing_account_or_entity_is_null) {
  EXPECT_EQ(account_message(nullptr).dump(), R"({"action":"update","type":"account","value":null})");
  // A remove event has no entity, so its value is null, and its action comes from the event rather
  // than always being update.
  const entity_event<IMTOrder> removed{"order", nullptr, entity_action::remove};
  EXPECT_EQ(entity_message(removed).dump(), R"({"action":"remove","type":"order","value":null})");
}

TEST(error_body, holds_the_code_as_a_number_and_the_message) {
  EXPECT_EQ(error_body(exception(1001)).dump(), R"({"code":1001,"error":"Invalid account"})");
  // A not-found exception carries code 13, with its argument as the message, and the code is
  // written as a JSON number.
  EXPECT_EQ(error_body(not_found_exception("account")).dump(), R"({"code":13,"error":"account"})");
  EXPECT_EQ(error_body(request_validation_exception(10014, "volume")).dump(), R"({"code":10014,"error":"volume"})");
}

TEST(record_json, writes_candles_ticks_and_trade_results) {
  // The fields are open, high, low, close, volume, time and last in that order; for example, 42 is
  // the volume and false is last.
  const std::vector<candle_data> candles = {{1.1, 1.2, 1.0, 1.15, 42, 1765500000000, false},
                                            {1.15, 1.25, 1.05, 1.0, 7, 1765500060000, true}};
  // A whole double such as 1.0 keeps its decimal point in the dump.
  EXPECT_EQ(candle_list_text(candles),
            R"([{"close":1.15,"high":1.2,"last":false,"low":1.0,"open":1.1,"time":1765500000000,"volume":42},)"
            R"({"close":1.0,"high":1.25,"last":true,"low":1.05,"open":1.15,"time":1765500060000,"volume":7}])");
  EXPECT_EQ(candle_list_text({}), "[]");
  EXPECT_EQ(tick_list_json({{"GOLD", 2000.5, 2001.0, -5}}).dump(),
            R"([{"ask":2001.0,"bid":2000.5,"symbol":"GOLD","time":-5}])");
  EXPECT_EQ(tick_list_json({}).dump(), "[]");
  // The largest unsigned 64-bit id must come out whole, with no rounding through a double.
  EXPECT_EQ(trade_result_json(18446744073709551615ull).dump(), R"({"order_id":18446744073709551615})");
}

// The candle list is written by hand for speed; its text must stay the dump
// of the document it stands for, for every form a number can take.
TEST(record_json, candle_text_is_the_dump_of_the_candle_document) {
  const double infinity = std::numeric_limits<double>::infinity();
  // NaN and both infinities dump as null, so the hand-written text must write null for them too.
  // 9007199254740993 is one past 2^53, which a double cannot hold but an int64 time can.
  const std::vector<candle_data> cases = {
      {1.08123, 1.08456, 1.07999, 1.0843, 0, 1765500000000, false},       // prices with five digits
      {100.0, 0.0, -0.0, -2.5, 1, 0, true},                               // whole, signed zeros, negative
      {1e-5, 1.2345e-7, 1e15, 1e16, 18446744073709551615ull, -1, false},  // where exponents begin
      {0.1 + 0.2, 1.0 / 3, 123456.789, 4.9e-324, 3, 9007199254740993, true},
      {std::nan(""), infinity, -infinity, 1.7976931348623157e308, 2, std::numeric_limits<std::int64_t>::min(), false},
  };
  nlohmann::json document = nlohmann::json::array();
  for (const auto& candle : cases) {
    document.push_back({{"close", candle.close},
                        {"high", candle.high},
                        {"last", candle.last},
                        {"low", candle.low},
                        {"open", candle.open},
                        {"time", candle.time},
                        {"volume", candle.volume}});
    // Each candle is checked alone before the whole list, so a mismatch points at its case.
    EXPECT_EQ(candle_list_text({candle}), nlohmann::json::array({document.back()}).dump());
  }
  EXPECT_EQ(candle_list_text(cases), document.dump());
}

TEST(record_json, writes_symbol_lists_as_utf8) {
  // The fields are name, path and description, and the single backslash in the path must be
  // escaped as two in the JSON.
  const std::vector<symbol_data> symbols = {{u"EURUSD", u"Forex\\Majors", u"Euro vs Dollar"}, {u"DAX\x00E9", u"", u""}};
  EXPECT_EQ(symbol_list_text(symbols), R"([{"description":"Euro vs Dollar","name":"EURUSD","path":"Forex\\Majors"},)"
                                       "{\"description\":\"\",\"name\":\"DAX\xC3\xA9\",\"path\":\"\"}]");
  EXPECT_EQ(symbol_list_text({}), "[]");
}

TEST(entity_json, null_pointers_are_null) {
  EXPECT_TRUE(account_json(nullptr).is_null());
  // The text writers return the literal text null, while the json writers return a null value.
  EXPECT_EQ(symbol_text(nullptr), "null");
  EXPECT_TRUE(order_json(nullptr).is_null());
  EXPECT_TRUE(position_json(nullptr).is_null());
  EXPECT_EQ(position_text(nullptr), "null");
  EXPECT_TRUE(deal_json(nullptr).is_null());
  EXPECT_TRUE(order_array_json(nullptr).is_null());
  EXPECT_EQ(position_array_text(nullptr), "null");
  EXPECT_TRUE(deal_array_json(nullptr).is_null());
}

}  // namespace
}  // namespace korvex
