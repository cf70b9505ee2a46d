// The engine when its database stops taking writes (a full disk, an I/O
// error, a failed sync): the trades whose changes were not committed are
// answered with the failure code and undone, a trade written but not synced
// is answered only once it is, further trades fail at once while reads go
// on, trading resumes once writing works again, and a restart finds exactly
// the trades answered as done.

#include "engine/server/control_commands.h"
#include "engine_on_folder.h"

#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

namespace sim::testing {
namespace {

TEST(sim_write_failure, trades_not_written_fail_and_are_undone_until_writing_works_again) {
  struct failure {
    const char* name;
    sqlite_faults faults;
    bool told_while_failing;  // the first trade's answer
    bool first_kept;
    // Whether the trading account can be read meanwhile: not while the
    // failed trade is still in memory, as no reload could undo it.
    bool trader_readable;
  };
  const failure failures[] = {
      {"disk full", {SQLITE_FULL, 0, 0}, true, false, true},
      {"write error", {SQLITE_IOERR_WRITE, 0, 0}, true, false, true},
      // Written but not known to be synced: told done once a checkpoint has
      // synced it into the database file. Meanwhile reads show what the
      // database holds, as loaded again.
      {"sync error", {0, SQLITE_IOERR_FSYNC, 0}, false, true, true},
      // Nor can the engine reload: it stays halted, and the housekeeper
      // reloads once reads work again.
      {"write error with reads failing", {SQLITE_IOERR_WRITE, 0, SQLITE_IOERR_READ}, false, false, false},
  };
  for (const failure& item : failures) {
    SCOPED_TRACE(item.name);
    temp_folder folder;
    // A short simulated day: the housekeeper tries a commit every 25 ms.
    std::ofstream(folder.path() / "world.json") << test_world(R"("swap_period_ms": 100)");
    std::vector<std::uint64_t> done;
    {
      engine_on_folder server(folder.path());
      const trade_request first = server.trade();
      ASSERT_EQ(first.result_retcode, MT_RET_REQUEST_DONE);
      done.push_back(first.result_order);
      std::uint32_t failed_first = 0;
      std::uint32_t refused = 0;
      {
        faults_on failing(item.faults);
        failed_first = server.send();
        EXPECT_EQ(server.told_within(failed_first, 300ms), item.told_while_failing);
        refused = server.send();
        // Reads go on, but never show what is to be undone.
        EXPECT_TRUE(server.engine().account(10002).has_value());
        if (item.trader_readable)
          EXPECT_TRUE(server.engine().account(10001).has_value());
        else
          EXPECT_THROW(server.engine().account(10001), server::not_settled);
      }
      const trade_request answer = server.answer(failed_first);
      if (item.first_kept) {
        EXPECT_EQ(answer.result_retcode, MT_RET_REQUEST_DONE);
        done.push_back(answer.result_order);
      } else {
        EXPECT_EQ(answer.result_retcode, server::unwritten_code) << "a trade not in the database was answered";
        EXPECT_EQ(answer.result_order, 0u);
      }
      EXPECT_EQ(server.answer(refused).result_retcode, server::unwritten_code);
      // Reads show what the database holds.
      EXPECT_EQ(server.positions(), done);
      trade_request again;
      ASSERT_TRUE(wait_until([&] {
        again = server.trade();
        return again.result_retcode == MT_RET_REQUEST_DONE;
      })) << "trading did not resume once writing worked";
      done.push_back(again.result_order);
      EXPECT_EQ(server.positions(), done);
    }
    engine_on_folder restarted(folder.path());
    EXPECT_EQ(restarted.positions(), done);
    EXPECT_EQ(restarted.history(), done);
  }
}

// The state in memory changes before its change set is committed; a read
// of the account meanwhile waits for that commit, so it never shows a trade
// that the commit's failure then undoes.
TEST(sim_write_failure, a_read_never_shows_a_trade_that_its_failed_commit_undoes) {
  temp_folder folder;
  std::ofstream(folder.path() / "world.json") << test_world();
  engine_on_folder server(folder.path());
  const trade_request first = server.trade();
  ASSERT_EQ(first.result_retcode, MT_RET_REQUEST_DONE);

  syncs_held hold;
  const std::uint32_t kept = server.send();
  ASSERT_TRUE(wait_until([] { return held_sqlite_syncs() > 0; }));
  std::uint32_t undone = 0;
  std::atomic<bool> reading{true};
  std::atomic<int> reads{0};
  std::vector<std::vector<std::uint64_t>> shown;  // what no read may show
  std::mutex shown_mutex;
  std::thread reader;
  {
    // The held commit has written; the next one, the second trade's, fails.
    faults_on failing({SQLITE_FULL, 0, 0});
    undone = server.send();
    reader = std::thread([&] {
      while (reading) {
        try {
          const auto tickets = server.positions();
          ++reads;
          if (tickets.size() > 2) {
            std::lock_guard lock(shown_mutex);
            shown.push_back(tickets);
          }
        } catch (const server::not_settled&) {}
      }
    });
    // The second trade is carried out in memory meanwhile.
    std::this_thread::sleep_for(200ms);
    hold.release();
    EXPECT_EQ(server.answer(undone).result_retcode, server::unwritten_code);
  }
  EXPECT_TRUE(wait_until([&] { return reads > 0; }));
  reading = false;
  reader.join();
  const trade_request answered = server.answer(kept);
  ASSERT_EQ(answered.result_retcode, MT_RET_REQUEST_DONE);
  EXPECT_EQ(server.positions(), (std::vector<std::uint64_t>{first.result_order, answered.result_order}));
  EXPECT_TRUE(shown.empty()) << shown.size() << " reads showed the trade that was undone, the first "
                             << ::testing::PrintToString(shown.front());
}

// A control operation that changes the books answers once its change is
// committed: when that fails, with the failure code, and nothing it did
// stays.
TEST(sim_write_failure, control_operations_answer_once_their_change_is_committed) {
  for (const char* command : {R"({"cmd": "deposit", "login": 10001, "amount": 10})", R"({"cmd": "rollover"})"}) {
    SCOPED_TRACE(command);
    temp_folder folder;
    // No rollover of the housekeeper's own fails first: the days are long.
    std::ofstream(folder.path() / "world.json") << test_world();
    engine_on_folder server(folder.path());
    const auto run = [&] { return nlohmann::json::parse(run_control_command(server.engine(), command)); };
    const double balance = server.engine().user(10001)->balance;
    {
      faults_on failing({SQLITE_FULL, 0, 0});
      const nlohmann::json reply = run();
      EXPECT_FALSE(reply.value("ok", true)) << reply.dump();
      EXPECT_EQ(reply.value("code", 0u), server::unwritten_code);
    }
    EXPECT_EQ(server.engine().user(10001)->balance, balance);
    EXPECT_TRUE(wait_until([&] { return run().value("ok", false); })) << "not answered ok once writing worked";
  }
}

}  // namespace
}  // namespace sim::testing
