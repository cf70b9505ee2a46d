// An answered trade is never lost: a manager killed in the middle of a
// stream of trades leaves a data folder from which every answered trade is
// restored, once, with balances that add up; a torn last journal record is
// dropped, and records the snapshot already holds are never applied twice.

#include "journal_files.h"
#include "sim_fixture.h"
#include "support/process.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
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

std::uintmax_t records_end_of(const std::filesystem::path& file) { return file_bytes(file).find_last_not_of('\0') + 1; }

void copy_folder(const std::filesystem::path& from, const std::filesystem::path& to) {
  for (const auto& entry : std::filesystem::directory_iterator(from))
    std::filesystem::copy(entry.path(), to / entry.path().filename());
}

class sim_durability : public ::testing::Test {
 protected:
  // Runs the trading child on the folder and kills it with SIGKILL once it
  // has had 300 trades answered; the trades it was told of.
  answered_trades trade_and_kill() {
    std::ofstream(folder_.path() / "world.json") << test_world(R"("save_interval_ms": 50)");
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

  // The replay went into a snapshot and the journal files are gone; another
  // restart shows the same books.
  restarted.release();
  EXPECT_TRUE(journal_files(folder_.path()).empty());
  sim_manager again(folder_.path());
  ASSERT_EQ(again.connect(), MT_RET_OK);
  EXPECT_EQ(books_of(again.api()), books);
}

// A crash between writing the snapshot and removing the journal it took in
// leaves both behind: the records are not applied a second time.
TEST_F(sim_durability, records_the_snapshot_holds_are_not_applied_twice) {
  trade_and_kill();
  temp_folder journal_copy;
  for (const auto& file : journal_files(folder_.path()))
    std::filesystem::copy(file, journal_copy.path() / file.filename());

  std::string books;
  {
    sim_manager restarted(folder_.path());
    ASSERT_EQ(restarted.connect(), MT_RET_OK);
    books = books_of(restarted.api());
  }
  copy_folder(journal_copy.path(), folder_.path());
  sim_manager again(folder_.path());
  ASSERT_EQ(again.connect(), MT_RET_OK);
  EXPECT_EQ(books_of(again.api()), books);
}

// The end of the last journal file as a crash in the middle of a write
// leaves it: the torn record is dropped, the ones before it stand.
TEST_F(sim_durability, a_torn_last_record_is_dropped_and_the_rest_replayed) {
  trade_and_kill();
  ASSERT_FALSE(journal_files(folder_.path()).empty());
  temp_folder clean;
  copy_folder(folder_.path(), clean.path());
  std::string clean_books;
  std::set<std::uint64_t> clean_history;
  {
    sim_manager restarted(clean.path());
    ASSERT_EQ(restarted.connect(), MT_RET_OK);
    clean_books = books_of(restarted.api());
    clean_history = history_tickets(restarted.api());
  }

  struct tear {
    const char* name;
    bool garbage;        // bytes of a record that never got written whole
    std::uintmax_t cut;  // bytes cut off the last record
    bool zeroed;         // the cut bytes left as the zeros the file had there, not cut off the file
  };
  for (const tear& item :
       {tear{"half a header", true, 0, false}, tear{"record cut short", false, 5, false},
        tear{"one byte missing", false, 1, false}, tear{"record cut short in the zeroed blocks", false, 5, true}}) {
    SCOPED_TRACE(item.name);
    temp_folder torn;
    copy_folder(folder_.path(), torn.path());
    const auto last = journal_files(torn.path()).back();
    // The file is zeroed ahead of its records; they end at its last byte
    // that is not zero (a record's JSON ends in '}').
    const std::uintmax_t records_end = records_end_of(last);
    if (item.garbage || item.zeroed) {
      std::fstream out(last, std::ios::in | std::ios::out | std::ios::binary);
      if (item.garbage) {
        out.seekp(static_cast<std::streamoff>(records_end));
        out << std::string("\x40\x00\x00", 3);
      } else {
        out.seekp(static_cast<std::streamoff>(records_end - item.cut));
        out << std::string(item.cut, '\0');
      }
    } else {
      std::filesystem::resize_file(last, records_end - item.cut);
    }

    sim_manager restarted(torn.path());
    ASSERT_EQ(restarted.connect(), MT_RET_OK);
    const std::string books = books_of(restarted.api());  // balances add up, nothing twice
    if (item.garbage) {
      EXPECT_EQ(books, clean_books);
    } else {
      // Exactly the last operation is gone: a trade of one or two orders.
      const std::set<std::uint64_t> history = history_tickets(restarted.api());
      EXPECT_LT(history.size(), clean_history.size());
      EXPECT_GE(history.size() + 2, clean_history.size());
      EXPECT_TRUE(std::includes(clean_history.begin(), clean_history.end(), history.begin(), history.end()));
    }
  }
}

}  // namespace
}  // namespace sim::testing
