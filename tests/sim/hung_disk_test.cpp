// The engine when a sync hangs (a stuck device, a network mount): the trades
// it has taken wait for the disk, new ones are refused at once with the busy
// code instead of piling up behind the stuck commit with everything they
// would notify, prices and reads go on, and trading resumes by itself once
// the disk answers.

#include "engine_on_folder.h"

#include <fstream>
#include <future>
#include <thread>

namespace sim::testing {
namespace {

TEST(sim_hung_disk, new_trades_are_refused_at_once_while_a_sync_hangs_and_taken_again_once_it_returns) {
  temp_folder folder;
  std::ofstream(folder.path() / "world.json") << test_world();
  engine_on_folder server(folder.path());
  // Prices only as the test sets them, so that every tick told is counted.
  server.engine().feed().pause("", true);
  const trade_request first = server.trade();
  ASSERT_EQ(first.result_retcode, MT_RET_REQUEST_DONE);

  syncs_held hold;
  // Taken: nothing has waited for the disk yet.
  const std::uint32_t stuck = server.send();
  ASSERT_TRUE(wait_until([] { return held_sqlite_syncs() > 0; }));
  std::this_thread::sleep_for(store::backlog_age + 100ms);

  int taken = 0;
  for (int sent = 0; sent < 1000; ++sent)
    if (server.engine().send(market_buy()).refused != server::busy_code) ++taken;
  EXPECT_EQ(taken, 0) << "sends were taken behind a hung sync";
  const std::size_t ticks_before = server.ticks_told();
  for (int moved = 1; moved <= 200; ++moved)
    server.engine().feed().set_price("EURUSD", 1.1 + moved * 1e-5, 1.1002 + moved * 1e-5);
  // Reads go on: the live state with the newest price, and the history the
  // database holds. The account whose trade is stuck is the exception: its
  // read says it cannot tell, rather than show a trade that may yet be
  // undone.
  EXPECT_TRUE(server.engine().account(10002).has_value());
  // It says so at once, whatever wait it was given: a gateway reads on
  // threads that serve many clients.
  auto stuck_read = std::async(std::launch::async, [&] { return server.engine().account(10001, 1h); });
  const bool read_answered = stuck_read.wait_for(30s) == std::future_status::ready;
  EXPECT_TRUE(read_answered) << "a read waited for the hung sync";
  if (!read_answered) hold.release();
  EXPECT_THROW(stuck_read.get(), server::not_settled);
  const auto price = server.engine().last_tick("EURUSD", "real\\standard");
  ASSERT_TRUE(price.has_value());
  EXPECT_DOUBLE_EQ(price->bid, 1.1 + 200 * 1e-5);
  EXPECT_EQ(server.history(), std::vector<std::uint64_t>{first.result_order});
  EXPECT_FALSE(server.told_within(stuck, 0ms)) << "told before its commit";

  hold.release();
  const trade_request answer = server.answer(stuck);
  EXPECT_EQ(answer.result_retcode, MT_RET_REQUEST_DONE) << "a trade taken before the bound was lost";
  trade_request again;
  ASSERT_TRUE(wait_until([&] {
    const server::send_answer sent = server.engine().send(market_buy());
    if (sent.refused != MT_RET_OK) return false;
    again = server.answer(sent.id);
    return true;
  })) << "trading did not resume once the disk returned";
  EXPECT_EQ(again.result_retcode, MT_RET_REQUEST_DONE);
  // Told after the stuck trade's result, had they been queued behind it.
  EXPECT_EQ(server.ticks_told(), ticks_before) << "the ticks of the stall waited in line for the disk";
  EXPECT_EQ(server.positions(),
            (std::vector<std::uint64_t>{first.result_order, answer.result_order, again.result_order}));
}

}  // namespace
}  // namespace sim::testing
