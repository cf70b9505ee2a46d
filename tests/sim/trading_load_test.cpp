// Sixteen threads trading at once while the feed moves prices: every request
// is answered and every balance equals its start plus its deals.

#include "trading_fixture.h"

#include <atomic>

namespace sim::testing {
namespace {

class sim_trading_load : public trading_test {};

TEST_F(sim_trading_load, sixteen_threads_trade_and_the_books_balance) {
  // The feed is resumed, so prices move while the threads trade.
  control().must({{"cmd", "resume"}});
  std::map<std::uint64_t, double> start_balance;
  // Start balances are captured before any thread runs, for logins 10001 to 10010.
  for (std::uint64_t login = 10001; login <= 10010; ++login) start_balance[login] = account(login)->Balance();

  constexpr int threads = 16;
  constexpr int rounds = 8;
  const char* symbols[] = {"EURUSD", "GBPUSD", "XAUUSD", "USDJPY"};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> traders;
  for (int t = 0; t < threads; ++t) {
    traders.emplace_back([&, t] {
      // 16 threads share 10 logins, so logins 10001 to 10006 are each traded by two threads at
      // once.
      const std::uint64_t login = 10001 + t % 10;
      for (int round = 0; round < rounds; ++round) {
        const char* symbol = symbols[(t + round) % 4];
        const std::uint32_t type = (t + round) % 2 == 0 ? MT_OP_BUY : MT_OP_SELL;
        const trade_result opened = dealer().market(login, symbol, type, 0.1);
        // Running out of margin is allowed and is not counted; any other refusal is.
        if (opened.code == MT_RET_REQUEST_NO_MONEY) continue;  // small accounts run out of margin
        if (opened.code != MT_RET_REQUEST_DONE) {
          ++unexpected;
          continue;
        }
        // Each round closes its own position by ticket with the opposite side, so every account
        // should end flat.
        const trade_result closed = dealer().close(login, opened.order, type == MT_OP_BUY ? MT_OP_SELL : MT_OP_BUY);
        if (closed.code != MT_RET_REQUEST_DONE) ++unexpected;
      }
    });
  }
  for (auto& trader : traders) trader.join();
  EXPECT_EQ(unexpected, 0);

  owned<IMTDealArray> deals(api().DealCreateArray());
  owned<IMTPositionArray> positions(api().PositionCreateArray());
  std::size_t total_deals = 0;
  for (const auto& [login, balance] : start_balance) {
    double booked = 0.0;
    if (api().DealRequestPage(login, 0, INT32_MAX, 0, 0, deals.get()) == MT_RET_OK) {
      for (std::uint32_t i = 0; i < deals->Total(); ++i) {
        const IMTDeal* deal = deals->Next(i);
        // Everything a deal books into the balance: profit, commission, swap and fee.
        booked += deal->Profit() + deal->Commission() + deal->Storage() + deal->Fee();
      }
      total_deals += deals->Total();
    }
    // The tolerance of 0.005 is half a cent, allowing for per-deal rounding.
    EXPECT_NEAR(account(login)->Balance(), balance + booked, 0.005) << login;
    ASSERT_EQ(api().PositionGetByLogin(login, positions.get()), MT_RET_OK);
    EXPECT_EQ(positions->Total(), 0u) << login;
  }
  // A completed round makes two deals, so the total exceeds 128 only if most of the 128 rounds
  // went through.
  EXPECT_GT(total_deals, static_cast<std::size_t>(threads * rounds));
}

}  // namespace
}  // namespace sim::testing
