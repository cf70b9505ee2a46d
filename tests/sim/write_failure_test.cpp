// The engine when its database stops taking writes (a full disk, an I/O
// error): the trades whose changes were not committed are answered with the
// failure code and undone, further trades fail at once while reads go on,
// trading resumes once writing works again, and a restart finds exactly the
// trades answered as done.

#include "engine/server.h"
#include "engine/sqlite_faults.h"
#include "market_order.h"
#include "sim_fixture.h"

#include <sqlite3.h>

#include <condition_variable>
#include <fstream>
#include <map>

namespace sim::testing {
namespace {

using namespace std::chrono_literals;

// The results of dealer requests as the engine tells them, by id.
class results {
 public:
  void take(const event& item) {
    if (item.kind != event_kind::request_done) return;
    std::lock_guard lock(mutex_);
    const auto& request = std::get<trade_request>(item.payload);
    told_[request.id] = request;
    changed_.notify_all();
  }
  std::optional<trade_request> wait(std::uint32_t id) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 10s, [&] { return told_.count(id) != 0; })) return std::nullopt;
    return told_[id];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint32_t, trade_request> told_;
};

class engine_on_folder {
 public:
  explicit engine_on_folder(const std::filesystem::path& folder)
      : engine_(folder, [this](const event& item) { results_.take(item); }) {
    EXPECT_EQ(engine_.connect("trade-server:1", 1000, "manager", 60000), MT_RET_OK);
    EXPECT_TRUE(wait_until([&] { return engine_.last_tick("EURUSD", "real\\standard").has_value(); }));
  }
  trade_request trade() {
    const auto id = engine_.send(market_buy());
    EXPECT_TRUE(id);
    return results_.wait(id.value_or(0)).value_or(trade_request{});
  }
  std::vector<std::uint64_t> positions() {
    std::vector<std::uint64_t> tickets;
    for (const auto& position : engine_.positions_of(10001)) tickets.push_back(position.ticket);
    return tickets;
  }
  std::vector<std::uint64_t> history() {
    std::vector<std::uint64_t> tickets;
    for (const auto& order : engine_.history_orders(10001, 0, INT32_MAX, 0, 0)) tickets.push_back(order.ticket);
    return tickets;
  }
  server& engine() { return engine_; }

 private:
  results results_;
  server engine_;
};

struct faults_on {
  explicit faults_on(const sqlite_faults& faults) { set_sqlite_faults(faults); }
  ~faults_on() { set_sqlite_faults({}); }
};

TEST(sim_write_failure, trades_not_written_fail_and_are_undone_until_writing_works_again) {
  const std::pair<const char*, sqlite_faults> failures[] = {
      {"disk full", {SQLITE_FULL, 0, 0}},
      {"write error", {SQLITE_IOERR_WRITE, 0, 0}},
  };
  for (const auto& [name, faults] : failures) {
    SCOPED_TRACE(name);
    temp_folder folder;
    // A short simulated day: the housekeeper tries a commit every 25 ms.
    std::ofstream(folder.path() / "world.json") << test_world(R"("swap_period_ms": 100)");
    std::vector<std::uint64_t> done;
    {
      engine_on_folder server(folder.path());
      const trade_request first = server.trade();
      ASSERT_EQ(first.result_retcode, MT_RET_REQUEST_DONE);
      done.push_back(first.result_order);
      {
        faults_on failing(faults);
        for (int i = 0; i < 2; ++i) {
          const trade_request refused = server.trade();
          EXPECT_EQ(refused.result_retcode, server::unwritten_code) << "a trade not in the database was answered";
          EXPECT_EQ(refused.result_order, 0u);
        }
        // Reads go on, and show what the database holds.
        EXPECT_EQ(server.positions(), done);
        EXPECT_TRUE(server.engine().account(10001).has_value());
      }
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

}  // namespace
}  // namespace sim::testing
