// Queries against a scripted manager interface, for the answers the
// simulator does not give on demand. The objects themselves come from the
// simulator's factories.

#include "mt5/errors.h"
#include "mt5/mt5_manager.h"

#include "fake_manager.h"
#include "simulator_fixture.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

using ::testing::_;
using ::testing::DoAll;
using ::testing::Invoke;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::SetArgReferee;

// The fixture loads the simulator without connecting, so api() can create real objects while every
// query goes to the scripted fake.
class scripted_queries : public testing::simulator_suite<testing::loaded_simulator> {
 protected:
  scripted_queries() {
    // Forwarding the factories makes the session fill genuine library objects, so their getters
    // behave as they do against the real library.
    ON_CALL(fake, UserCreate()).WillByDefault(Invoke([] { return api().UserCreate(); }));
    ON_CALL(fake, GroupCreate()).WillByDefault(Invoke([] { return api().GroupCreate(); }));
    ON_CALL(fake, SymbolCreate()).WillByDefault(Invoke([] { return api().SymbolCreate(); }));
    ON_CALL(fake, OrderCreateArray()).WillByDefault(Invoke([] { return api().OrderCreateArray(); }));
    ON_CALL(fake, DealCreateArray()).WillByDefault(Invoke([] { return api().DealCreateArray(); }));
    // Every symbol lookup succeeds with 3 digits, which fixes how the candle prices below are
    // rounded.
    ON_CALL(fake, SymbolGet(_, _, _)).WillByDefault([](const MTAPISTR* name, const MTAPISTR*, IMTConSymbol* symbol) {
      symbol->Symbol(name);
      symbol->Digits(3);
      return MT_RET_OK;
    });
  }

  template <typename Query>
  static std::uint32_t code_of(Query query) {
    try {
      query();
    } catch (const exception& error) {
      return error.code();
    }
    return 0;
  }

  NiceMock<testing::fake_manager> fake;
  // Declared after fake, so the fake outlives it; the no-op deleter leaves the fake to the
  // fixture.
  const mt5_manager session{std::shared_ptr<IMTManagerAPI>(&fake, [](IMTManagerAPI*) {}), 1000};
};

TEST_F(scripted_queries, candle_bars_are_read_in_place_and_freed_once) {
  MTChartBar bars[2] = {{1765500000, 151.2004, 151.3, 151.1, 151.25, 77, 12, 5},
                        {1765500060, 151.25, 151.4, -0.0004, 151.35, 88, 12, 6}};
  // Millisecond bounds reach the library as seconds truncated toward zero: 1765499999999 becomes
  // 1765499999 and -1500 becomes -1.
  EXPECT_CALL(fake, ChartRequest(testing::wide_text(u"USDJPY"), 1765499999, -1, _, _))
      .WillOnce(DoAll(SetArgReferee<3>(bars), SetArgReferee<4>(2u), Return(MT_RET_OK)));
  EXPECT_CALL(fake, Free(bars)).Times(1);
  const auto candles = session.get_candles_by_symbol(10001, "USDJPY", 1765499999999, -1500);
  ASSERT_EQ(candles.size(), 2u);
  // 151.2004 rounds to the symbol's 3 digits as 151.2; the volume is the bar's last field, 5, not
  // the 77.
  EXPECT_EQ(candles[0].open, 151.2);
  EXPECT_EQ(candles[0].volume, 5u);
  // The bar time in seconds is scaled to milliseconds.
  EXPECT_EQ(candles[0].time, 1765500000000);
  EXPECT_FALSE(candles[0].last);
  // -0.0004 rounds to zero; EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign is not checked.
  EXPECT_EQ(candles[1].low, -0.0);
  EXPECT_EQ(candles[1].volume, 6u);
  EXPECT_TRUE(candles[1].last);
}

TEST_F(scripted_queries, a_failed_chart_request_still_frees_what_it_gave) {
  MTChartBar bars[1] = {};
  EXPECT_CALL(fake, ChartRequest(_, _, _, _, _))
      .WillOnce(DoAll(SetArgReferee<3>(bars), SetArgReferee<4>(1u), Return(MT_RET_ERR_NETWORK)));
  EXPECT_CALL(fake, Free(bars)).Times(1);
  // The network error is thrown as code 7 after the bars are freed.
  EXPECT_EQ(code_of([&] { session.get_candles_by_symbol(10001, "USDJPY", 0, 1000); }), 7u);

  // A count without an array is read as nothing, not through a null pointer.
  EXPECT_CALL(fake, ChartRequest(_, _, _, _, _)).WillOnce(DoAll(SetArgReferee<4>(3u), Return(MT_RET_OK)));
  EXPECT_CALL(fake, Free(_)).Times(0);
  EXPECT_TRUE(session.get_candles_by_symbol(10001, "USDJPY", 0, 1000).empty());
}

TEST_F(scripted_queries, symbol_and_tick_loops_skip_only_not_found) {
  // A not-found tick drops the symbol from the snapshot; a timeout, code 9, aborts the whole call.
  EXPECT_CALL(fake, TickLast(_, _, _)).WillOnce(Return(MT_RET_ERR_NOTFOUND)).WillOnce(Return(MT_RET_ERR_TIMEOUT));
  EXPECT_TRUE(session.get_ticks_snapshot(10001, {"EURUSD"}).empty());
  EXPECT_EQ(code_of([&] { session.get_ticks_snapshot(10001, {"EURUSD"}); }), 9u);

  ON_CALL(fake, SymbolTotal()).WillByDefault(Return(3));
  // Five scripted answers over two calls: the first takes three and skips the not-found one,
  // giving 2 symbols; the second gets OK and then a permissions error, code 8, and throws.
  EXPECT_CALL(fake, SymbolGet(_, _, _))
      .WillOnce(Return(MT_RET_OK))
      .WillOnce(Return(MT_RET_ERR_NOTFOUND))
      .WillOnce(Return(MT_RET_OK))
      .WillOnce(Return(MT_RET_OK))
      .WillOnce(Return(MT_RET_ERR_PERMISSIONS));
  EXPECT_EQ(session.get_symbols(10001).size(), 2u);
  EXPECT_EQ(code_of([&] { session.get_symbols(10001); }), 8u);  // nothing partial comes back
}

TEST_F(scripted_queries, history_pages_pass_their_window_and_take_one_and_thirteen_as_empty) {
  // -1500 and 1999 ms arrive as -1 and 1 seconds, and offset 20 and count 10 pass through
  // unchanged; OK_NONE and not-found both give an empty array, while a parameter error throws 3.
  EXPECT_CALL(fake, HistoryRequestPage(10001, -1, 1, 20, 10, _))
      .WillOnce(Return(MT_RET_OK_NONE))
      .WillOnce(Return(MT_RET_ERR_NOTFOUND))
      .WillOnce(Return(MT_RET_ERR_PARAMS));
  EXPECT_EQ(session.get_orders_history(10001, -1500, 1999, 20, 10)->Total(), 0u);
  EXPECT_EQ(session.get_orders_history(10001, -1500, 1999, 20, 10)->Total(), 0u);
  EXPECT_EQ(code_of([&] { session.get_orders_history(10001, -1500, 1999, 20, 10); }), 3u);

  // 1765500000999 truncates to 1765500000, and 1765500001000 is exactly 1765500001.
  EXPECT_CALL(fake, DealRequestPage(10001, 1765500000, 1765500001, 0, 100, _))
      .WillOnce(Return(MT_RET_OK_NONE))
      .WillOnce(Return(MT_RET_ERR_TIMEOUT));
  EXPECT_EQ(session.get_deals_history(10001, 1765500000999, 1765500001000, 0, 100)->Total(), 0u);
  EXPECT_EQ(code_of([&] { session.get_deals_history(10001, 1765500000999, 1765500001000, 0, 100); }), 9u);
}

}  // namespace
}  // namespace korvex
