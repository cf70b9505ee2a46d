// An answered trade is never lost: a manager killed in the middle of a
// stream of trades leaves a data folder from which every answered trade is
// restored, once, with balances that add up.

#include "earlier_format_files.h"
#include "sim_fixture.h"
#include "support/process.h"

#include <csignal>
#include <fstream>
#include <set>
#include <sstream>

namespace sim::testing {
namespace {

using korvex::test::built_program;
using korvex::test::inherited_environment;
using korvex::test::process;

constexpr std::uint64_t first_login = 10001;
constexpr std::uint64_t last_login = 10004;

struct answered_trades {
  std::vector<std::uint64_t> opened;    // order tickets, also the positions'
  std::vector<std::uint64_t> closed;    // positions closed
  std::vector<std::uint64_t> closings;  // order tickets of the closes
};

answered_trades parse(const std::vector<std::string>& lines) {
  answered_trades trades;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string kind;
    std::uint64_t login = 0, first = 0, second = 0;
    in >> kind >> login >> first;
    if (kind == "open") trades.opened.push_back(first);
    if (kind == "close" && in >> second) {
      trades.closed.push_back(first);
      trades.closings.push_back(second);
    }
  }
  return trades;
}

// The books of the traded accounts as text, and checks that hold of any
// consistent state: unique tickets, balances that are their start plus
// their deals.
std::string books_of(IMTManagerAPI& api) {
  std::ostringstream out;
  owned<IMTAccount> account(api.UserCreateAccount());
  owned<IMTPositionArray> positions(api.PositionCreateArray());
  owned<IMTOrderArray> orders(api.OrderCreateArray());
  owned<IMTDealArray> deals(api.DealCreateArray());
  const std::map<std::uint64_t, double> start = {{10001, 10000}, {10002, 50000}, {10003, 2500}, {10004, 100000}};
  for (std::uint64_t login = first_login; login <= last_login; ++login) {
    EXPECT_EQ(api.UserAccountRequest(login, account.get()), MT_RET_OK);
    out << "account " << login << " " << account->Balance() << "\n";
    double booked = 0.0;
    std::set<std::uint64_t> tickets;
    if (api.DealRequestPage(login, 0, INT32_MAX, 0, 0, deals.get()) == MT_RET_OK) {
      for (std::uint32_t i = 0; i < deals->Total(); ++i) {
        const IMTDeal* deal = deals->Next(i);
        booked += deal->Profit() + deal->Commission() + deal->Storage() + deal->Fee();
        EXPECT_TRUE(tickets.insert(deal->Deal()).second) << "deal booked twice: " << deal->Deal();
        out << "deal " << deal->Deal() << " " << deal->Order() << "\n";
      }
    }
    EXPECT_NEAR(account->Balance(), start.at(login) + booked, 0.005) << login;
    tickets.clear();
    if (api.HistoryRequestPage(login, 0, INT32_MAX, 0, 0, orders.get()) == MT_RET_OK) {
      for (std::uint32_t i = 0; i < orders->Total(); ++i) {
        EXPECT_TRUE(tickets.insert(orders->Next(i)->Order()).second) << "order twice: " << orders->Next(i)->Order();
        out << "history " << orders->Next(i)->Order() << "\n";
      }
    }
    EXPECT_EQ(api.PositionGetByLogin(login, positions.get()), MT_RET_OK);
    for (std::uint32_t i = 0; i < positions->Total(); ++i) out << "position " << positions->Next(i)->Position() << "\n";
  }
  return out.str();
}

std::set<std::uint64_t> history_tickets(IMTManagerAPI& api) {
  std::set<std::uint64_t> tickets;
  owned<IMTOrderArray> orders(api.OrderCreateArray());
  for (std::uint64_t login = first_login; login <= last_login; ++login) {
    if (api.HistoryRequestPage(login, 0, INT32_MAX, 0, 0, orders.get()) != MT_RET_OK) continue;
    for (std::uint32_t i = 0; i < orders->Total(); ++i) tickets.insert(orders->Next(i)->Order());
  }
  return tickets;
}

class sim_durability : public ::testing::Test {
 protected:
  // Runs the trading child on the folder and kills it with SIGKILL once it
  // has had 300 trades answered; the trades it was told of.
  answered_trades trade_and_kill() {
    std::ofstream(folder_.path() / "world.json") << test_world();
    process child(built_program("sim_crash_trader"), {folder_.path().string()}, inherited_environment());
    EXPECT_TRUE(child.wait_for_output("progress", std::chrono::seconds(60))) << child.errors();
    child.send_signal(SIGKILL);
    EXPECT_EQ(child.wait_for_exit(std::chrono::seconds(10)).value_or(-1), 128 + SIGKILL);
    return parse(child.output_lines());
  }

  temp_folder folder_;
};

TEST_F(sim_durability, every_trade_answered_before_a_kill_is_restored_once) {
  const answered_trades trades = trade_and_kill();
  ASSERT_GE(trades.opened.size() + trades.closed.size(), 300u);

  sim_manager restarted(folder_.path());
  ASSERT_EQ(restarted.connect(), MT_RET_OK);
  const std::set<std::uint64_t> history = history_tickets(restarted.api());
  for (std::uint64_t order : trades.opened) EXPECT_TRUE(history.count(order)) << "lost open " << order;
  for (std::uint64_t order : trades.closings) EXPECT_TRUE(history.count(order)) << "lost close " << order;
  owned<IMTPosition> position(restarted->PositionCreate());
  for (std::uint64_t closed : trades.closed)
    EXPECT_EQ(restarted->PositionGetByTicket(closed, position.get()), MT_RET_ERR_NOTFOUND) << closed;
  const std::string books = books_of(restarted.api());

  // Nothing was written but the database; another restart shows the same
  // books.
  restarted.release();
  EXPECT_TRUE(all_journal_files(folder_.path()).empty());
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "state.json"));
  sim_manager again(folder_.path());
  ASSERT_EQ(again.connect(), MT_RET_OK);
  EXPECT_EQ(books_of(again.api()), books);
}

}  // namespace
}  // namespace sim::testing
