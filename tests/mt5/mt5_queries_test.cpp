// Queries against the trade-server simulator's built-in world: accounts
// 10001-10004 in "real\standard", 10005-10007 in "real\euro" (which cannot
// see BTCUSD and USOIL), EURNOK without a price feed.

#include "mt5/errors.h"
#include "mt5/mt5_manager.h"
#include "mt5/price_rounding.h"

#include "simulator_fixture.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace korvex {
namespace {

// standard_account and other_standard_account share a group, so any difference between them below
// comes from ownership, not visibility.
constexpr std::uint64_t standard_account = 10001;
constexpr std::uint64_t other_standard_account = 10002;
constexpr std::uint64_t euro_account = 10005;
constexpr std::uint64_t untraded_account = 10004;  // no test trades on it

// Wall-clock milliseconds since the epoch, the unit of the session's time arguments and of tick
// times.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Runs a query and returns the code of the korvex exception it throws, or 0 if it returns
// normally; exceptions of other types pass through and fail the test.
template <typename Query>
std::uint32_t code_of(Query query) {
  try {
    query();
  } catch (const exception& error) {
    return error.code();
  }
  return 0;
}

class simulator_queries : public testing::simulator_suite<testing::connected_simulator> {
 protected:
  const mt5_manager& session() const { return simulator().session(); }

  // Sends a dealer request for `login` straight through the library and
  // waits until the trade server has answered it.
  MTAPIRES trade(std::uint64_t login, std::uint32_t action, std::uint32_t type, double price = 0) const {
    struct waiting_sink : IMTDealerSink {
      // Called on the library's thread, hence the atomic result that the waiting loop below reads.
      void OnDealerResult(const IMTRequest* request) override { result = request->ResultRetcode(); }
      std::atomic<MTAPIRES> result{0};
    } sink;
    // A trade right after connecting would race the feed's first price.
    EXPECT_TRUE(test::wait_until([&] {
      // Polls until EURUSD has a last tick in the standard group; any failure of TickLast keeps it
      // waiting.
      MTTickShort tick{};
      return api().TickLast(u"EURUSD", u"real\\standard", tick) == MT_RET_OK;
    }));
    const auto request = make_mt5_sptr(api().RequestCreate());
    request->Action(action);
    request->Login(login);
    request->SourceLogin(testing::simulator_manager_login);
    request->Symbol(u"EURUSD");
    request->Type(type);
    // 10000000 volume units are 0.1 lots, at one hundred-millionth of a lot per unit.
    request->VolumeExt(10000000);
    // Market executions pass the default 0; a pending order passes its limit price.
    request->PriceOrder(price);
    std::uint32_t id = 0;
    EXPECT_EQ(api().DealerSend(request.get(), &sink, id), MT_RET_OK);
    // The sink starts at 0, so any nonzero retcode marks an answer.
    EXPECT_TRUE(test::wait_until([&] { return sink.result != 0; }));
    // Released before returning, because the sink lives in this stack frame.
    api().DealerRelease(&sink);
    return sink.result;
  }
};

TEST_F(simulator_queries, reads_the_account_group_and_symbol) {
  // No test trades on this account, so its balance holds whatever order the tests run in.
  EXPECT_EQ(session().get_account(untraded_account)->Balance(), 100000.0);
  EXPECT_EQ(std::u16string(session().get_group(euro_account)->Group()), u"real\\euro");
  const auto symbol = session().get_symbol(euro_account, "EURUSD");
  EXPECT_EQ(std::u16string(symbol->Symbol()), u"EURUSD");
  EXPECT_EQ(symbol->SpreadDiff(), 5u);  // the group's setting is applied
  // 13 is the not-found code, thrown both for an unknown login and for an unknown symbol name.
  EXPECT_EQ(code_of([&] { session().get_account(99999); }), 13u);
  EXPECT_EQ(code_of([&] { session().get_symbol(standard_account, "NOSUCH"); }), 13u);
}

TEST_F(simulator_queries, symbols_hidden_from_the_group_are_left_out) {
  // A symbol hidden from the group fails with 13, like an unknown one.
  EXPECT_EQ(code_of([&] { session().get_symbol(euro_account, "BTCUSD"); }), 13u);

  const auto names_of = [](const std::vector<symbol_data>& symbols) {
    std::vector<std::u16string> names;
    for (const auto& symbol : symbols) names.push_back(symbol.name);
    return names;
  };
  // The standard group sees every symbol, so removing the two hidden names gives what the euro
  // group should list.
  const auto all = names_of(session().get_symbols(standard_account));
  auto visible = all;
  std::erase(visible, u"BTCUSD");
  std::erase(visible, u"USOIL");
  // Proves both hidden names were in the full list, so the comparison below really tests their
  // removal.
  ASSERT_EQ(visible.size() + 2, all.size());
  EXPECT_EQ(names_of(session().get_symbols(euro_account)), visible);  // server order kept

  const auto symbols = session().get_symbols(standard_account);
  const auto gold = std::find_if(symbols.begin(), symbols.end(), [](const auto& s) { return s.name == u"XAUUSD"; });
  ASSERT_NE(gold, symbols.end());
  // path and description are copied from the symbol configuration as UTF-16 text.
  EXPECT_EQ(gold->path, u"Metals\\XAUUSD");
  EXPECT_EQ(gold->description, u"Gold vs US Dollar");
}

TEST_F(simulator_queries, tick_snapshots_leave_out_unknown_hidden_and_unticked_symbols) {
  std::vector<tick_data> ticks;
  // The feed may not have priced EURUSD yet, so the snapshot is retried until it holds something.
  ASSERT_TRUE(test::wait_until([&] {
    ticks = session().get_ticks_snapshot(euro_account, {"EURUSD", "EURNOK", "BTCUSD", "NOSUCH"});
    return !ticks.empty();
  }));
  // Only EURUSD survives: EURNOK has no price, BTCUSD is hidden from the euro group, and NOSUCH
  // does not exist; none of these raises an error.
  ASSERT_EQ(ticks.size(), 1u);
  const auto& tick = ticks.front();
  EXPECT_EQ(tick.symbol, "EURUSD");
  EXPECT_GT(tick.ask, tick.bid);
  // Rounding an already rounded bid to EURUSD's 5 digits must leave it unchanged.
  EXPECT_EQ(tick.bid, normalize_price(tick.bid, 5));
  // Tick time is in milliseconds and lies within a minute of now.
  EXPECT_NEAR(static_cast<double>(tick.time), static_cast<double>(now_ms()), 60000.0);
  EXPECT_TRUE(session().get_ticks_snapshot(euro_account, {}).empty());
}

TEST_F(simulator_queries, candles_cover_the_range_with_the_last_flag_on_the_last) {
  // Example: now 1765507265123 ms gives 1765507265 s, minus 7200 is 1765500065, floored to a whole
  // minute 1765500060.
  const std::int64_t minute = (now_ms() / 1000 - 7200) / 60 * 60;  // a bar two hours back, seconds
  const auto candles =
      session().get_candles_by_symbol(standard_account, "USDJPY", minute * 1000, (minute + 600) * 1000);
  // Both ends are inclusive, so a 600-second span of one-minute bars holds 11 of them.
  ASSERT_EQ(candles.size(), 11u);
  for (std::size_t index = 0; index < candles.size(); ++index) {
    const auto& candle = candles[index];
    EXPECT_EQ(candle.time, (minute + 60 * static_cast<std::int64_t>(index)) * 1000);
    // Only the final candle of the answer has last set.
    EXPECT_EQ(candle.last, index + 1 == candles.size());
    EXPECT_EQ(candle.volume, 0u);  // the bar's volume, not its tick count
    for (const double price : {candle.open, candle.high, candle.low, candle.close}) {
      // USDJPY has 3 digits, so every price must already be rounded to them.
      EXPECT_EQ(price, normalize_price(price, 3));
      EXPECT_GT(price, 100.0);
    }
    EXPECT_LE(candle.low, candle.high);
  }
}

TEST_F(simulator_queries, candle_times_are_truncated_to_seconds) {
  const std::int64_t minute = (now_ms() / 1000 - 3600) / 60 * 60;
  // 999 ms past the bar's second is still that second at both ends.
  const auto one =
      session().get_candles_by_symbol(standard_account, "EURUSD", minute * 1000 + 999, minute * 1000 + 999);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(one.front().last);
  EXPECT_EQ(one.front().time, minute * 1000);
  // -1500 and 1999 ms truncate to -1 and 1 seconds, around the epoch, where there are no bars: an
  // empty result, not an error.
  EXPECT_TRUE(session().get_candles_by_symbol(standard_account, "EURUSD", -1500, 1999).empty());
  // A symbol hidden from the account's group is refused with 13 for candles too.
  EXPECT_EQ(code_of([&] { session().get_candles_by_symbol(euro_account, "BTCUSD", 0, now_ms()); }), 13u);
}

TEST_F(simulator_queries, orders_and_positions_belong_to_their_account) {
  // A market buy executes at once; a buy limit at 0.5, far below the EURUSD price, stays pending.
  ASSERT_EQ(trade(standard_account, MT_TA_DEALER_POS_EXECUTE, MT_OP_BUY), MT_RET_REQUEST_DONE);
  ASSERT_EQ(trade(standard_account, MT_TA_DEALER_ORD_PENDING, MT_OP_BUY_LIMIT, 0.5), MT_RET_REQUEST_PLACED);

  const auto positions = session().get_positions(standard_account);
  ASSERT_GE(positions->Total(), 1u);
  const std::uint64_t position_ticket = positions->Next(0)->Position();
  EXPECT_EQ(session().get_position(standard_account, position_ticket)->Login(), standard_account);
  // Another account asking for this ticket gets 1001, not 13, so existence and ownership are told
  // apart.
  EXPECT_EQ(code_of([&] { session().get_position(other_standard_account, position_ticket); }), 1001u);

  const auto orders = session().get_orders(standard_account);
  ASSERT_GE(orders->Total(), 1u);
  const std::uint64_t order_ticket = orders->Next(0)->Order();
  EXPECT_EQ(session().get_order(standard_account, order_ticket)->Order(), order_ticket);
  try {
    session().get_order(other_standard_account, order_ticket);
    ADD_FAILURE() << "another account's order was handed out";
  } catch (const exception& error) {
    EXPECT_EQ(error.code(), 1001u);
    EXPECT_STREQ(error.what(), "Invalid account");
  }
  // Tickets that exist nowhere give 13.
  EXPECT_EQ(code_of([&] { session().get_order(standard_account, 987654321); }), 13u);
  EXPECT_EQ(code_of([&] { session().get_position(standard_account, 987654321); }), 13u);
  // The trades went only to standard_account, so the other account's lists are empty.
  EXPECT_EQ(session().get_orders(other_standard_account)->Total(), 0u);
  EXPECT_EQ(session().get_positions(other_standard_account)->Total(), 0u);

  // A lent array holds the account's own positions, whoever had it before.
  for (const std::uint64_t login : {standard_account, other_standard_account, standard_account}) {
    // The loop alternates accounts, so each lent array must match the current login, checked
    // against a fresh get_positions.
    EXPECT_EQ(session().lend_positions(login).get()->Total(), session().get_positions(login)->Total()) << login;
  }
}

TEST_F(simulator_queries, history_pages_and_empty_ranges) {
  // The window opens a second before the trades and closes a second after, so all three deals fall
  // inside it.
  const std::int64_t start = now_ms() - 1000;
  for (int count = 0; count < 3; ++count) {
    ASSERT_EQ(trade(euro_account, MT_TA_DEALER_POS_EXECUTE, MT_OP_SELL), MT_RET_REQUEST_DONE);
  }
  const std::int64_t end = now_ms() + 1000;

  const auto deals = session().get_deals_history(euro_account, start, end, 0, 100);
  ASSERT_EQ(deals->Total(), 3u);
  // Offset 1 with page size 1 returns just the second deal of the full list.
  const auto second_page = session().get_deals_history(euro_account, start, end, 1, 1);
  ASSERT_EQ(second_page->Total(), 1u);
  EXPECT_EQ(second_page->Next(0)->Deal(), deals->Next(1)->Deal());
  EXPECT_EQ(session().get_orders_history(euro_account, start, end, 0, 100)->Total(), 3u);

  // Nothing in the range, or past the last page: an empty array, not an error.
  EXPECT_EQ(session().get_deals_history(euro_account, 0, 1000, 0, 100)->Total(), 0u);
  EXPECT_EQ(session().get_orders_history(euro_account, 0, 1000, 0, 100)->Total(), 0u);
  // Offset 3 is one past the last of the three deals.
  EXPECT_EQ(session().get_deals_history(euro_account, start, end, 3, 100)->Total(), 0u);
}

}  // namespace
}  // namespace korvex
