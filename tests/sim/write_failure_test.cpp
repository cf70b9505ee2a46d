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

#include <fstream>

namespace sim::testing {
namespace {

TEST(sim_write_failure, trades_not_written_fail_and_are_undone_until_writing_works_again) {
  struct failure {
    const char* name;
    sqlite_faults faults;
    bool told_while_failing;  // the first trade's answer
    bool first_kept;
  };
  const failure failures[] = {
      {"disk full", {SQLITE_FULL, 0, 0}, true, false},
      {"write error", {SQLITE_IOERR_WRITE, 0, 0}, true, false},
      // Written but not known to be synced: told done once a checkpoint has
      // synced it into the database file.
      {"sync error", {0, SQLITE_IOERR_FSYNC, 0}, false, true},
      // Nor can the engine reload: it stays halted, and the housekeeper
      // reloads once reads work again.
      {"write error with reads failing", {SQLITE_IOERR_WRITE, 0, SQLITE_IOERR_READ}, false, false},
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
        // Reads go on.
        EXPECT_TRUE(server.engine().account(10001).has_value());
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
