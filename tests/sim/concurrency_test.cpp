// Many threads reading at once while the feed ticks and sinks come and go.

#include "dealer_client.h"

#include <atomic>

namespace sim::testing {
namespace {

// Each test starts the simulator before its body runs.
class sim_concurrency : public sim_test {
 protected:
  void SetUp() override { start(); }
};

TEST_F(sim_concurrency, readers_in_parallel_see_consistent_records) {
  dealer_client dealer(api());
  wait_tick(api(), u"XAUUSD", u"real\\standard");
  // One open position for 10002 lets every reader expect exactly one.
  ASSERT_EQ(dealer.market(10002, "XAUUSD", MT_OP_BUY, 0.1).code, MT_RET_REQUEST_DONE);
  // Shared by all readers, and read only after every thread has joined.
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t) {
    readers.emplace_back([&, t] {
      // Each thread owns its record objects and reuses them for all 200 rounds.
      owned<IMTAccount> account(api().UserCreateAccount());
      owned<IMTConSymbol> symbol(api().SymbolCreate());
      owned<IMTPositionArray> positions(api().PositionCreateArray());
      for (int i = 0; i < 200; ++i) {
        MTTickShort tick{};
        // Thread t starts at a different login and cycles through 10001 to 10010.
        const std::uint64_t login = 10001 + (t + i) % 10;
        if (api().UserAccountRequest(login, account.get()) != MT_RET_OK) ++failures;
        if (api().SymbolGet(u"EURUSD", u"real\\standard", symbol.get()) != MT_RET_OK) ++failures;
        if (api().PositionGetByLogin(10002, positions.get()) != MT_RET_OK || positions->Total() != 1) ++failures;
        const MTAPIRES code = api().TickLast(u"XAUUSD", u"demo\\pro", tick);
        // Only a tick actually returned is checked, and its ask must be above its bid.
        if (code == MT_RET_OK && tick.ask <= tick.bid) ++failures;
      }
    });
  }
  // Sinks subscribe and leave while the readers run.
  for (int i = 0; i < 20; ++i) {
    // The recorder lives on the stack, so it is unsubscribed before it goes out of scope.
    tick_recorder recorder;
    ASSERT_EQ(api().TickSubscribe(&recorder), MT_RET_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(api().TickUnsubscribe(&recorder), MT_RET_OK);
  }
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace sim::testing
