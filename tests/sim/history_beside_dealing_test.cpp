// A long history read runs beside dealing: the engine's lock never waits for
// it, not even to look up the owner of a position that is no longer open,
// so every other account's trades go on at their normal pace meanwhile.

#include "engine/market/clock.h"
#include "engine/world/world_file.h"
#include "engine_on_folder.h"

#include <atomic>
#include <fstream>
#include <future>
#include <limits>

namespace sim::testing {
namespace {

constexpr std::uint64_t long_history_login = 10001;
constexpr std::uint64_t old_position_login = 10002;
constexpr std::size_t history_deals = 300000;

// The folder's database with a long deal history for one account and the
// entry deal of a position of another account that is closed; the ticket of
// that position.
ticket_t write_history(const std::filesystem::path& folder) {
  store books(folder, load_world(folder), false);
  const trading_state live = books.load_live();
  auto set = std::make_shared<change_set>();
  set->next_order = live.next_order;
  set->next_deal = live.next_deal;
  set->last_rollover_msc = live.last_rollover_msc;
  const std::int64_t start = now_msc() - std::int64_t{history_deals} * 1000;
  for (std::size_t index = 0; index <= history_deals; ++index) {
    deal_record deal;
    deal.ticket = set->next_deal++;
    deal.position_id = deal.ticket;
    deal.login = index < history_deals ? long_history_login : old_position_login;
    deal.symbol = "EURUSD";
    deal.digits = 5;
    deal.price = 1.1;
    deal.volume = 1000000;
    deal.time_msc = start + static_cast<std::int64_t>(index) * 1000;
    set->changes.push_back(deal_added{deal});
  }
  const ticket_t old_position = set->next_deal - 1;
  EXPECT_EQ(books.wait_committed(books.append(std::move(set))), commit_outcome::committed);
  return old_position;
}

TEST(sim_history_beside_dealing, a_long_history_read_holds_up_neither_an_old_tickets_close_nor_other_trades) {
  temp_folder folder;
  std::ofstream(folder.path() / "world.json") << test_world();
  const ticket_t old_position = write_history(folder.path());
  engine_on_folder server(folder.path());

  std::atomic<bool> history_read{false};
  auto history = std::async(std::launch::async, [&] {
    const auto deals =
        server.engine().history_deals(long_history_login, 0, std::numeric_limits<std::int32_t>::max(), 0, 0);
    history_read = true;
    return deals.size();
  });
  // The read is under way: it takes far longer than this.
  std::this_thread::sleep_for(100ms);

  trade_request close = market_buy(old_position_login);
  close.type = MT_OP_SELL;
  close.position = old_position;
  const server::send_answer closing = server.engine().send(close);
  const server::send_answer buying = server.engine().send(market_buy(10003));
  ASSERT_EQ(closing.refused, MT_RET_OK);
  ASSERT_EQ(buying.refused, MT_RET_OK);
  EXPECT_EQ(server.answer(closing.id).result_retcode, MT_RET_REQUEST_POSITION_CLOSED);
  EXPECT_EQ(server.answer(buying.id).result_retcode, MT_RET_REQUEST_DONE);
  EXPECT_FALSE(history_read) << "the trades waited for the history read";
  EXPECT_EQ(history.get(), history_deals);
}

}  // namespace
}  // namespace sim::testing
