// Writers tested on objects made by the simulator's factories and filled
// with setters, so each document's text is known exactly.

#include "json/entity_json.h"
#include "json/messages.h"
#include "mt5/mt5_sptr.h"
#include "mt5/price_rounding.h"

#include "mt5/simulator_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <system_error>

namespace korvex {
namespace {

// Each test makes platform objects through the simulator's api() factories and sets every field
// its writer reads, so the expected text can be written out in full.
class entity_writers : public testing::simulator_suite<testing::loaded_simulator> {
 protected:
  // Returns a raw order that the caller either wraps with make_mt5_sptr or hands to an array's
  // Add. Its values make the rounding visible in order_text: with Digits 5, PriceOrder 1.234567 is
  // written as 1.23457 and PriceSL 1.2000049 as 1.2, and VolumeInitialExt 10000000 and
  // VolumeCurrentExt 100000000 come out as 0.1 and 1.0 lots.
  IMTOrder* new_order(std::uint64_t ticket) const {
    IMTOrder* order = api().OrderCreate();
    order->Order(ticket);
    order->Login(10001);
    order->Symbol(u"EURUSD");
    order->Digits(5);
    order->Type(MT_OP_BUY_LIMIT);
    order->State(MT_ORDER_STATE_PLACED);
    order->TimeSetupMsc(1765500000123);
    order->PositionID(0);
    order->PriceOrder(1.234567);
    order->PriceSL(1.2000049);
    order->PriceTP(1.3);
    order->VolumeInitialExt(10000000);
    order->VolumeCurrentExt(100000000);
    return order;
  }
};

// The compact document of new_order(7), with its keys in alphabetical order. The ticket is written
// as id, TimeSetupMsc as created_at, and Login does not appear.
constexpr const char* order_text =
    R"({"created_at":1765500000123,"id":7,"position":0,"price":1.23457,"state":"placed","stopLoss":1.2,)"
    R"("symbol":"EURUSD","takeProfit":1.3,"type":"buyLimit","volumeCurrent":1.0,"volumeInitial":0.1})";

TEST_F(entity_writers, account_rounds_free_margin_and_margin_level_only) {
  const auto account = make_mt5_sptr(api().UserCreateAccount());
  account->Balance(1000.5);
  account->Credit(0);
  account->Equity(1001.25);
  account->Margin(12.3456);
  account->MarginFree(1234.565);
  account->MarginLevel(-12.345);
  account->Profit(0.75);
  EXPECT_EQ(account_json(account.get()).dump(),
            R"({"balance":1000.5,"credit":0.0,"equity":1001.25,"freeMargin":1234.57,"margin":12.3456,)"
            R"("marginLevel":-12.35,"profit":0.75})");
  // account_message puts the same document under value, with action update and type account.
  EXPECT_EQ(account_message(account.get()).dump(),
            std::string(R"({"action":"update","type":"account","value":)") + account_json(account.get()).dump() + "}");
}

TEST_F(entity_writers, order_normalises_prices_and_writes_lots) {
  const auto order = make_mt5_sptr(new_order(7));
  EXPECT_EQ(order_json(order.get()).dump(), order_text);
  // The event's name becomes the message's type and its action word becomes the action, wrapped
  // around the same order text.
  const entity_event<IMTOrder> added{"order", order, entity_action::add};
  EXPECT_EQ(entity_message(added).dump(), std::string(R"({"action":"add","type":"order","value":)") + order_text + "}");
}

// Array writers keep the insertion order and write an empty array as []. This is checked for
// orders, for positions through the text writer, and for deals.
TEST_F(entity_writers, order_arrays_keep_their_order) {
  const auto orders = make_mt5_sptr(api().OrderCreateArray());
  EXPECT_EQ(order_array_json(orders.get()).dump(), "[]");
  orders->Add(new_order(7));
  orders->Add(new_order(8));
  const auto written = order_array_json(orders.get());
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].dump(), order_text);
  // The second Add comes out second, under its own ticket.
  EXPECT_EQ(written[1]["id"], 8);
  EXPECT_EQ(position_array_text(make_mt5_sptr(api().PositionCreateArray()).get()), "[]");
  EXPECT_EQ(deal_array_json(make_mt5_sptr(api().DealCreateArray()).get()).dump(), "[]");
}

// With Digits 5 the open price 1.234567 is written 1.23457, while a zero stop loss and a negative
// take profit pass unchanged. Storage is written as swap and VolumeExt 150000000 as 1.5 lots. The
// text writer must match the document's dump byte for byte.
TEST_F(entity_writers, position_normalises_with_its_digits) {
  const auto position = make_mt5_sptr(api().PositionCreate());
  position->Position(42);
  position->Login(10001);
  position->Symbol(u"XAUUSD");
  position->Digits(5);
  position->Action(MT_POSITION_SELL);
  position->ContractSize(100);
  position->TimeCreateMsc(1765500000000);
  position->PriceOpen(1.234567);
  position->PriceSL(0);
  position->PriceTP(-0.5);
  position->Profit(-12.5);
  position->Storage(-0.25);
  position->VolumeExt(150000000);
  const std::string position_text_written =
      R"({"contractSize":100.0,"created_at":1765500000000,"id":42,"price":1.23457,"profit":-12.5,)"
      R"("stopLoss":0.0,"swap":-0.25,"symbol":"XAUUSD","takeProfit":-0.5,"type":"sell","volume":1.5})";
  EXPECT_EQ(position_json(position.get()).dump(), position_text_written);
  EXPECT_EQ(position_text(position.get()), position_text_written);

  // Digits above 11 count as 11.
  position->Digits(14);
  position->PriceOpen(1.234567890123456);
  // Rounding to 11 digits is all that happens: the written price equals normalize_price at 11
  // digits and differs from the raw value.
  EXPECT_EQ(position_json(position.get())["price"], normalize_price(1.234567890123456, 11));
  EXPECT_NE(position_json(position.get())["price"], 1.234567890123456);
}

TEST_F(entity_writers, deal_keeps_its_stops_unrounded) {
  const auto deal = make_mt5_sptr(api().DealCreate());
  deal->Deal(900);
  deal->Login(10001);
  deal->Order(7);
  deal->PositionID(42);
  deal->Symbol(u"EURUSD");
  deal->Digits(5);
  deal->Action(MT_DEAL_TAX);
  deal->Entry(MT_DEAL_ENTRY_OUT_BY);
  deal->TimeMsc(1765500000999);
  deal->Price(1.0850049);
  deal->PriceSL(1.2345678);
  deal->PriceTP(1.3456789);
  deal->Profit(10.0);
  deal->Commission(-3.5);
  deal->Fee(-0.1);
  deal->Storage(0.0);
  deal->VolumeExt(100000000);
  deal->VolumeClosedExt(50000000);
  EXPECT_EQ(deal_json(deal.get()).dump(),
            R"({"action":"tax","commission":-3.5,"created_at":1765500000999,"entry":"outBy","fee":-0.1,"id":900,)"
            R"("order":7,"position":42,"price":1.085,"profit":10.0,"stopLoss":1.2345678,"swap":0.0,)"
            R"("symbol":"EURUSD","takeProfit":1.3456789,"volume":1.0,"volumeClosed":0.5})");
  const entity_event<IMTDeal> removed{"deal", deal, entity_action::remove};
  // A remove event writes the action word remove and uses the event's name as its type.
  EXPECT_EQ(entity_message(removed)["action"], "remove");
  EXPECT_EQ(entity_message(removed)["type"], "deal");
}

// Every writer that rounds writes the rounded decimal itself; these prices,
// lots and amounts came out one step beside it before (1.08604 as
// 1.0860400000000001).
TEST_F(entity_writers, rounded_values_are_written_as_their_decimals) {
  // Each price comes with its digits and the exact text every rounding writer must give. For
  // example, 1.0860449 at five digits is 1.08604, and a negative price keeps its sign.
  const struct {
    double price;
    std::uint32_t digits;
    const char* text;
  } prices[] = {
      {1.08604, 5, "1.08604"},   {1.08492, 5, "1.08492"},   {1.27232, 5, "1.27232"},
      {1.0860449, 5, "1.08604"}, {-1.08604, 5, "-1.08604"}, {102.058, 3, "102.058"},
  };
  // One object of each kind is reused, with its digits and price set afresh on each row.
  const auto order = make_mt5_sptr(new_order(7));
  const auto position = make_mt5_sptr(api().PositionCreate());
  const auto deal = make_mt5_sptr(api().DealCreate());
  for (const auto& [price, digits, text] : prices) {
    SCOPED_TRACE(text);
    order->Digits(digits);
    order->PriceSL(price);
    position->Digits(digits);
    position->PriceOpen(price);
    deal->Digits(digits);
    deal->Price(price);
    // The order's stop loss is rounded here. The text writer's output is searched for the price
    // followed by a comma, because price is not its last key.
    EXPECT_EQ(order_json(order.get())["stopLoss"].dump(), text);
    EXPECT_EQ(position_json(position.get())["price"].dump(), text);
    EXPECT_THAT(position_text(position.get()), ::testing::HasSubstr(std::string{R"("price":)"} + text + ","));
    EXPECT_EQ(deal_json(deal.get())["price"].dump(), text);
  }

  const struct {
    std::uint64_t volume;
    const char* text;
  } lots[] = {{114000000, "1.14"}, {157000000, "1.57"}};
  const auto symbol = make_mt5_sptr(api().SymbolCreate());
  for (const auto& [volume, text] : lots) {
    SCOPED_TRACE(text);
    position->VolumeExt(volume);
    symbol->VolumeStepExt(volume);
    EXPECT_EQ(position_json(position.get())["volume"].dump(), text);
    // symbol_text gives text, so it is parsed back to reach the single field.
    EXPECT_EQ(nlohmann::json::parse(symbol_text(symbol.get()))["volumeStep"].dump(), text);
  }

  const struct {
    double amount;
    const char* text;
  } amounts[] = {{4.56, "4.56"}, {4.555, "4.56"}, {-4.56, "-4.56"}};
  const auto account = make_mt5_sptr(api().UserCreateAccount());
  for (const auto& [amount, text] : amounts) {
    SCOPED_TRACE(text);
    account->MarginFree(amount);
    account->MarginLevel(amount);
    EXPECT_EQ(account_json(account.get())["freeMargin"].dump(), text);
    EXPECT_EQ(account_json(account.get())["marginLevel"].dump(), text);
  }
}

// Spread 10 and SpreadDiff 5 add up to 15, and CalcMode 32 falls back to forex. The FOK and IOC
// flags together write FoK. Volumes of 1000000 and 10000000000 are 0.01 and 100.0 lots, and
// timeSessions is written empty.
TEST_F(entity_writers, symbol_writes_its_twenty_two_keys) {
  const auto symbol = make_mt5_sptr(api().SymbolCreate());
  symbol->Symbol(u"EURUSD");
  symbol->Path(u"Forex\\Majors\\EURUSD");
  symbol->Description(u"Euro vs US Dollar");
  symbol->CurrencyMargin(u"EUR");
  symbol->CurrencyProfit(u"USD");
  symbol->CalcMode(32);
  symbol->ContractSize(100000);
  symbol->Digits(5);
  symbol->FillFlags(MT_FILL_FLAG_FOK | MT_FILL_FLAG_IOC);
  symbol->Spread(10);
  symbol->SpreadDiff(5);
  symbol->StopsLevel(-3);
  symbol->SwapMode(MT_SWAP_BY_POINTS);
  symbol->SwapLong(-7.2);
  symbol->SwapShort(2.1);
  symbol->SwapRateSunday(0);
  symbol->SwapRateMonday(1);
  symbol->SwapRateTuesday(1);
  symbol->SwapRateWednesday(3);
  symbol->SwapRateThursday(1);
  symbol->SwapRateFriday(1);
  symbol->SwapRateSaturday(0.5);
  symbol->TickSize(0.00001);
  symbol->TickValue(1.0);
  symbol->TradeMode(MT_TRADE_LONGONLY);
  symbol->VolumeMinExt(1000000);
  symbol->VolumeMaxExt(10000000000);
  symbol->VolumeStepExt(1000000);
  const auto written = symbol_text(symbol.get());
  EXPECT_EQ(nlohmann::json::parse(written).size(), 22u);
  EXPECT_EQ(written, R"({"calulation":"forex","contractSize":100000.0,"description":"Euro vs US Dollar","digits":5,)"
                     R"("fillPolicy":"FoK","marginCurrency":"EUR","name":"EURUSD","path":"Forex\\Majors\\EURUSD",)"
                     R"("profitCurrency":"USD","spread":15,"stopsLevel":-3,"swapLong":-7.2,"swapRates":[)"
                     R"({"day":"sunday","rate":0.0},{"day":"monday","rate":1.0},{"day":"tuesday","rate":1.0},)"
                     R"({"day":"wednesday","rate":3.0},{"day":"thursday","rate":1.0},{"day":"friday","rate":1.0},)"
                     R"({"day":"saturday","rate":0.5}],"swapShort":2.1,"swapType":"points","tickSize":1e-05,)"
                     R"("tickValue":1.0,"timeSessions":"","trade":"longonly","volumeMax":100.0,"volumeMin":0.01,)"
                     R"("volumeStep":0.01})");

  // The spread adds up as unsigned 32-bit numbers.
  symbol->Spread(4294967295u);
  symbol->SpreadDiff(2);
  // 4294967295 + 2 is 2^32 + 1, which leaves 1 in 32 bits.
  EXPECT_EQ(nlohmann::json::parse(symbol_text(symbol.get()))["spread"], 1);
}

// An unpaired high surrogate (D800 before USD) and a lone low one (DC00) both make the UTF-16
// conversion throw std::system_error. This holds for the text writer and the document writer
// alike.
TEST_F(entity_writers, a_lone_surrogate_in_platform_text_throws) {
  const auto symbol = make_mt5_sptr(api().SymbolCreate());
  symbol->Symbol(u"EUR\xD800USD");
  EXPECT_THROW(symbol_text(symbol.get()), std::system_error);
  const auto order = make_mt5_sptr(new_order(1));
  order->Symbol(u"\xDC00");
  EXPECT_THROW(order_json(order.get()), std::system_error);
}

}  // namespace
}  // namespace korvex
