// The trading state survives a restart of the simulator on the same data
// folder; an answered trade is in its database at once; a damaged database
// or earlier state file is refused rather than silently replaced.

#include "earlier_format_files.h"
#include "trading_fixture.h"

#include <sqlite3.h>

#include <fstream>
#include <sstream>

namespace sim::testing {
namespace {

// Everything a restart must keep, written as text so a difference shows.
std::string state_of(IMTManagerAPI& api, const std::vector<std::uint64_t>& logins) {
  std::ostringstream out;
  owned<IMTAccount> account(api.UserCreateAccount());
  owned<IMTPositionArray> positions(api.PositionCreateArray());
  owned<IMTOrderArray> orders(api.OrderCreateArray());
  owned<IMTDealArray> deals(api.DealCreateArray());
  for (std::uint64_t login : logins) {
    EXPECT_EQ(api.UserAccountRequest(login, account.get()), MT_RET_OK);
    out << "account " << login << " balance " << account->Balance() << "\n";
    EXPECT_EQ(api.PositionGetByLogin(login, positions.get()), MT_RET_OK);
    for (std::uint32_t i = 0; i < positions->Total(); ++i) {
      const IMTPosition* p = positions->Next(i);
      out << "position " << p->Position() << " " << narrow(p->Symbol()) << " " << p->VolumeExt() << " "
          << p->PriceOpen() << " " << p->PriceSL() << " " << p->PriceTP() << " " << p->Storage() << "\n";
    }
    EXPECT_EQ(api.OrderGetByLogin(login, orders.get()), MT_RET_OK);
    for (std::uint32_t i = 0; i < orders->Total(); ++i) {
      const IMTOrder* o = orders->Next(i);
      out << "order " << o->Order() << " " << o->Type() << " " << o->PriceOrder() << " " << o->State() << "\n";
    }
    if (api.HistoryRequestPage(login, 0, INT32_MAX, 0, 0, orders.get()) == MT_RET_OK) {
      for (std::uint32_t i = 0; i < orders->Total(); ++i)
        out << "history order " << orders->Next(i)->Order() << " " << orders->Next(i)->State() << "\n";
    }
    if (api.DealRequestPage(login, 0, INT32_MAX, 0, 0, deals.get()) == MT_RET_OK) {
      for (std::uint32_t i = 0; i < deals->Total(); ++i)
        out << "deal " << deals->Next(i)->Deal() << " " << deals->Next(i)->Profit() << "\n";
    }
  }
  return out.str();
}

// The one number a query of the database answers, read beside the
// simulator's own connections.
std::int64_t rows_in(const std::filesystem::path& database, const std::string& query) {
  sqlite3* db = nullptr;
  std::int64_t count = -1;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return count;
}

class sim_persistence : public trading_test {};

TEST_F(sim_persistence, a_restart_keeps_accounts_orders_positions_history_and_tickets) {
  const std::vector<std::uint64_t> logins = {10001, 10005};
  const trade_result kept = dealer().market(10001, "EURUSD", MT_OP_BUY, 0.3, 1.09000, 1.12000);
  const trade_result closed = dealer().market(10005, "XAUUSD", MT_OP_SELL, 0.2);
  ASSERT_EQ(kept.code, MT_RET_REQUEST_DONE);
  ASSERT_EQ(closed.code, MT_RET_REQUEST_DONE);
  ASSERT_EQ(dealer().send({10001, MT_TA_DEALER_ORD_PENDING, MT_OP_SELL_LIMIT, "EURUSD", 0.1, 1.11000}).code,
            MT_RET_REQUEST_PLACED);
  control().price("XAUUSD", 2290.00, 2290.30);
  ASSERT_EQ(dealer().close(10005, closed.order, MT_OP_BUY).code, MT_RET_REQUEST_DONE);
  control().must({{"cmd", "deposit"}, {"login", 10005}, {"amount", 123.45}});
  control().must({{"cmd", "rollover"}});
  const std::string before = state_of(api(), logins);

  start_market();  // releases the manager and starts anew on the same folder
  EXPECT_EQ(state_of(api(), logins), before);
  EXPECT_TRUE(std::filesystem::exists(folder_.path() / "trade.db"));
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "state.json"));
  const trade_result next = dealer().market(10001, "EURUSD", MT_OP_BUY, 0.1);
  ASSERT_EQ(next.code, MT_RET_REQUEST_DONE);
  EXPECT_GT(next.order, closed.order);  // ticket counters carried on

  // An answered trade is in the database already: its result waited for the
  // commit, not for the manager's release.
  EXPECT_EQ(rows_in(folder_.path() / "trade.db",
                    "select count(*) from history where kind = 0 and ticket = " + std::to_string(next.order)),
            1);
  EXPECT_EQ(rows_in(folder_.path() / "trade.db",
                    "select count(*) from positions where ticket = " + std::to_string(next.order)),
            1);
}

void write_text(const std::filesystem::path& file, const std::string& text) { std::ofstream(file) << text; }

// Whatever the reader of a damaged file throws, the manager is refused with
// 4, and nothing is rewritten to make a start work.
TEST(sim_persistence_file, a_damaged_database_or_earlier_state_is_refused_and_left_alone) {
  struct damage {
    const char* file;
    void (*make)(const std::filesystem::path& file);
  };
  const damage cases[] = {
      {"trade.db", [](const auto& file) { write_text(file, "not a database, but long enough to be taken for one"); }},
      {"state.json", [](const auto& file) { write_text(file, R"({"users": [)"); }},
      // A record that is not JSON.
      {"trade.db",
       [](const auto& file) {
         { sim_manager first(file.parent_path(), test_world()); }
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
         EXPECT_EQ(sqlite3_exec(db, "UPDATE users SET record = '{'", nullptr, nullptr, nullptr), SQLITE_OK);
         sqlite3_close(db);
       }},
      // Earlier journals whose numbers are not numbers.
      {"journal-x0000000000000000000.log", [](const auto& file) { write_text(file, ""); }},
      {"journal-99999999999999999999.log", [](const auto& file) { write_text(file, ""); }},
  };
  for (const damage& item : cases) {
    SCOPED_TRACE(item.file);
    temp_folder folder;
    const auto file = folder.path() / item.file;
    item.make(file);
    const std::string before = file_bytes(file);
    sim_library library;
    auto create = reinterpret_cast<MTManagerCreateExt_t>(library.entry("MTManagerCreateExt"));
    IMTManagerAPI* manager = nullptr;
    EXPECT_EQ(create(MTManagerAPIVersion, u16(folder.path().string()).c_str(), &manager), MT_RET_ERR_DATA);
    EXPECT_EQ(manager, nullptr);
    EXPECT_EQ(file_bytes(file), before);
  }
}

// A start that fails after the engine's threads have started (here the
// control port's file cannot be written, as on a full disk) stops them and
// refuses the manager.
TEST(sim_persistence_file, a_start_that_fails_late_is_refused) {
  temp_folder folder;
  std::ofstream(folder.path() / "world.json") << test_world(R"("control": {"enabled": true})");
  std::filesystem::create_directories(folder.path() / "control.port" / "taken");
  sim_library library;
  auto create = reinterpret_cast<MTManagerCreateExt_t>(library.entry("MTManagerCreateExt"));
  IMTManagerAPI* manager = nullptr;
  EXPECT_EQ(create(MTManagerAPIVersion, u16(folder.path().string()).c_str(), &manager), MT_RET_ERR_DATA);
  EXPECT_EQ(manager, nullptr);
}

}  // namespace
}  // namespace sim::testing
