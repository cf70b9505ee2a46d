// Reads of the default world: users, accounts, groups, symbols as each
// group sees them, last prices, ticks and chart bars.

#include "sim_fixture.h"

#include <gmock/gmock.h>

#include <set>

namespace sim::testing {
namespace {

class sim_reads : public sim_test {
 protected:
  // Each test begins with the simulator started by start().
  void SetUp() override { start(); }

  // Names of the symbols a group can see, in the server's order.
  std::vector<std::string> visible(const std::u16string& group) {
    std::vector<std::string> names;
    owned<IMTConSymbol> symbol(api().SymbolCreate());
    // Every symbol is walked by position, and SymbolGet with the group answers OK only for the
    // ones that group can see.
    for (std::uint32_t pos = 0; pos < api().SymbolTotal(); ++pos) {
      EXPECT_EQ(api().SymbolNext(pos, symbol.get()), MT_RET_OK);
      // The name is copied first because SymbolGet below writes into the same symbol object.
      const std::u16string name = symbol->Symbol();
      if (api().SymbolGet(name.c_str(), group.c_str(), symbol.get()) == MT_RET_OK)
        names.push_back(narrow(name.c_str()));
    }
    return names;
  }
};

TEST_F(sim_reads, accounts_users_and_groups_of_the_default_world) {
  owned<IMTUser> user(api().UserCreate());
  owned<IMTAccount> account(api().UserCreateAccount());
  owned<IMTConGroup> group(api().GroupCreate());
  std::set<std::string> currencies;
  // Each of the ten logins 10001 to 10010, with its user, account and group.
  for (std::uint64_t login = 10001; login <= 10010; ++login) {
    ASSERT_EQ(api().UserRequest(login, user.get()), MT_RET_OK) << login;
    ASSERT_EQ(api().UserAccountRequest(login, account.get()), MT_RET_OK) << login;
    ASSERT_EQ(api().GroupRequest(user->Group(), group.get()), MT_RET_OK) << login;
    EXPECT_EQ(user->Login(), login);
    EXPECT_GT(account->Balance(), 0.0);
    // With nothing open, equity and free margin equal the balance.
    EXPECT_DOUBLE_EQ(account->Equity(), account->Balance());
    EXPECT_DOUBLE_EQ(account->MarginFree(), account->Balance());
    EXPECT_GT(group->MarginCall(), group->MarginStopOut());
    currencies.insert(narrow(group->Currency()));
  }
  // A std::set is sorted, so this checks that the ten accounts use exactly EUR and USD between
  // them.
  EXPECT_THAT(currencies, ::testing::ElementsAre("EUR", "USD"));
  EXPECT_EQ(api().UserRequest(1000, user.get()), MT_RET_ERR_NOTFOUND);  // the manager is no trading account
  EXPECT_EQ(api().UserAccountRequest(99999, account.get()), MT_RET_ERR_NOTFOUND);
  EXPECT_EQ(api().GroupRequest(u"nobody", group.get()), MT_RET_ERR_NOTFOUND);
}

TEST_F(sim_reads, groups_see_different_symbols_and_a_hidden_one_is_not_found) {
  const auto standard = visible(u"real\\standard");
  const auto euro = visible(u"real\\euro");
  EXPECT_GE(standard.size(), 8u);
  EXPECT_NE(standard, euro);
  EXPECT_THAT(standard, ::testing::Contains("BTCUSD"));
  EXPECT_THAT(euro, ::testing::Not(::testing::Contains("BTCUSD")));

  owned<IMTConSymbol> symbol(api().SymbolCreate());
  EXPECT_EQ(api().SymbolGet(u"BTCUSD", u"real\\euro", symbol.get()), MT_RET_ERR_NOTFOUND);
  EXPECT_EQ(api().SymbolGet(u"NOSUCH", u"real\\standard", symbol.get()), MT_RET_ERR_NOTFOUND);
  // Position SymbolTotal() is one past the last symbol.
  EXPECT_EQ(api().SymbolNext(api().SymbolTotal(), symbol.get()), MT_RET_ERR_NOTFOUND);
}

TEST_F(sim_reads, group_settings_change_the_symbol) {
  owned<IMTConSymbol> plain(api().SymbolCreate());
  owned<IMTConSymbol> euro(api().SymbolCreate());
  ASSERT_EQ(api().SymbolGet(u"XAUUSD", u"real\\standard", plain.get()), MT_RET_OK);
  ASSERT_EQ(api().SymbolGet(u"XAUUSD", u"real\\euro", euro.get()), MT_RET_OK);
  EXPECT_EQ(plain->VolumeMinExt(), 1000000u);  // 0.01 lot
  EXPECT_EQ(euro->VolumeMinExt(), 10000000u);  // 0.1 lot
  EXPECT_EQ(plain->Digits(), 2u);
  EXPECT_EQ(plain->CalcMode(), MT_CALC_CFD);

  ASSERT_EQ(api().SymbolGet(u"EURUSD", u"real\\euro", euro.get()), MT_RET_OK);
  EXPECT_EQ(euro->SpreadDiff(), 5u);
  const MTTickShort standard_tick = wait_tick(api(), u"EURUSD", u"real\\standard");
  const MTTickShort euro_tick = wait_tick(api(), u"EURUSD", u"real\\euro");
  // The feed's 10 points of spread, and the group's 5 extra points on the ask.
  EXPECT_NEAR(standard_tick.ask - standard_tick.bid, 10 * 0.00001, 1e-9);
  // 10 + 5 = 15 points, 15 × 0.00001 = 0.00015.
  EXPECT_NEAR(euro_tick.ask - euro_tick.bid, 15 * 0.00001, 1e-9);
}

TEST_F(sim_reads, a_symbol_without_feed_has_no_last_price) {
  MTTickShort tick{};
  // The feed is running once a EURUSD tick has come, so the NOT_FOUND answers below are not from a
  // slow start.
  wait_tick(api(), u"EURUSD", u"real\\standard");
  EXPECT_EQ(api().TickLast(u"EURNOK", u"real\\standard", tick), MT_RET_ERR_NOTFOUND);
  EXPECT_EQ(api().TickLast(u"BTCUSD", u"real\\euro", tick), MT_RET_ERR_NOTFOUND);  // hidden from the group
}

TEST_F(sim_reads, ticks_arrive_on_the_tick_sink_from_a_library_thread) {
  tick_recorder recorder;
  ASSERT_EQ(api().TickSubscribe(&recorder), MT_RET_OK);
  // Waits until ticks of at least three different symbols have been recorded.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(recorder.mutex);
    return std::set<std::string>(recorder.symbols.begin(), recorder.symbols.end()).size() >= 3;
  }));
  // Without the symbol selection no ticks are pumped.
  ASSERT_EQ(api().SelectedDeleteAll(), MT_RET_OK);
  api().Disconnect();  // flushes what was pumped before
  ASSERT_EQ(manager_->connect(), MT_RET_OK);
  // The selection is cleared again on the new connection before the count is taken.
  ASSERT_EQ(api().SelectedDeleteAll(), MT_RET_OK);
  std::size_t seen = recorder.count();
  // For 300 ms with nothing selected, the count must not grow.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(recorder.count(), seen);
  // With every symbol selected again, ticks must arrive once more.
  ASSERT_EQ(api().SelectedAddAll(), MT_RET_OK);
  ASSERT_TRUE(wait_until([&] { return recorder.count() > seen; }));

  ASSERT_EQ(api().TickUnsubscribe(&recorder), MT_RET_OK);
  seen = recorder.count();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(recorder.count(), seen);  // never called after Unsubscribe returned
  std::lock_guard lock(recorder.mutex);
  // The sink was called on a thread other than the test's own.
  EXPECT_NE(recorder.thread, std::this_thread::get_id());
  EXPECT_GT(recorder.last.ask, recorder.last.bid);
  // datetime is datetime_msc in whole seconds.
  EXPECT_EQ(recorder.last.datetime, recorder.last.datetime_msc / 1000);
  // EURNOK has no feed, so it never ticks.
  EXPECT_THAT(recorder.symbols, ::testing::Not(::testing::Contains("EURNOK")));
}

TEST_F(sim_reads, chart_bars_cover_the_last_day) {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  MTChartBar* bars = nullptr;
  std::uint32_t total = 0;
  // A day is 86400 s, up to 1440 minute bars; at least 1400 of them must be there.
  ASSERT_EQ(api().ChartRequest(u"EURUSD", now - 86400, now, bars, total), MT_RET_OK);
  ASSERT_NE(bars, nullptr);
  EXPECT_GE(total, 1400u);
  for (std::uint32_t i = 0; i < total; ++i) {
    EXPECT_LE(bars[i].low, std::min(bars[i].open, bars[i].close));
    EXPECT_GE(bars[i].high, std::max(bars[i].open, bars[i].close));
    // Each bar starts on a whole minute.
    EXPECT_EQ(bars[i].datetime % 60, 0);
    if (i > 0) {
      EXPECT_GT(bars[i].datetime, bars[i - 1].datetime);
    }
  }
  EXPECT_NEAR(bars[0].open, 1.085, 0.1);
  api().Free(bars);

  // The same range gives the same history every time.
  MTChartBar* again = nullptr;
  std::uint32_t again_total = 0;
  // Two requests of one range that ends an hour ago must give the same bar count and the same
  // first open.
  ASSERT_EQ(api().ChartRequest(u"EURUSD", now - 86400, now - 3600, again, again_total), MT_RET_OK);
  ASSERT_GT(again_total, 0u);
  MTChartBar* first = nullptr;
  std::uint32_t first_total = 0;
  ASSERT_EQ(api().ChartRequest(u"EURUSD", now - 86400, now - 3600, first, first_total), MT_RET_OK);
  ASSERT_EQ(first_total, again_total);
  EXPECT_EQ(first[0].open, again[0].open);
  // Bars are returned to the library with api().Free.
  api().Free(first);
  api().Free(again);

  // An unknown symbol answers NOT_FOUND and leaves the pointer null.
  EXPECT_EQ(api().ChartRequest(u"NOSUCH", now - 86400, now, bars, total), MT_RET_ERR_NOTFOUND);
  EXPECT_EQ(bars, nullptr);
  // A known symbol without feed answers OK with no bars.
  ASSERT_EQ(api().ChartRequest(u"EURNOK", now - 86400, now, bars, total), MT_RET_OK);  // no feed, no bars
  EXPECT_EQ(total, 0u);
}

}  // namespace
}  // namespace sim::testing
