// The trade database on its own: what is committed comes back after a
// reopen, history pages are those the engine has always given, a failed
// commit is answered truthfully, and the earlier files are imported once.

#include "engine/storage/store.h"
#include "earlier_format_files.h"
#include "engine/storage/log_room.h"
#include "engine/storage/sqlite_faults.h"
#include "engine/storage/store_tables.h"
#include "support/sim_loader.h"
#include "support/wait_until.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <thread>

namespace sim::testing {
namespace {

using korvex::test::wait_until;
using namespace std::chrono_literals;

constexpr std::int64_t all_time_from = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t all_time_to = std::numeric_limits<std::int64_t>::max();

world three_accounts() {
  world config;
  config.accounts = {{10001, "real\\standard", "Alice Archer", 100, 10000.0, 0.0},
                     {10002, "real\\euro", "Bruno Baker", 200, 5000.0, 0.0},
                     {10003, "demo\\pro", "Chloe Carter", 500, 2500.5, 100.0}};
  return config;
}

trading_state accounts_of(const world& config) {
  trading_state state;
  for (const user_record& user : config.accounts) state.users[user.login] = user;
  return state;
}

// Everything a live state keeps, as text, so that a difference shows.
std::string live_text(const trading_state& state) {
  earlier_state without_history;
  without_history.live = state;
  return snapshot_of(without_history).dump();
}

// The engine's state before there was a database, history in memory
// included, changed by apply(): the reference the database must agree with.
using reference_state = earlier_state;

template <typename Record>
std::string text(const std::vector<Record>& records) {
  return nlohmann::json(records).dump();
}

order_record order_of(ticket_t ticket, std::uint64_t login, std::int64_t done_msc,
                      std::uint32_t state = MT_ORDER_STATE_FILLED) {
  order_record order;
  order.ticket = ticket;
  order.login = login;
  order.symbol = "EURUSD";
  order.digits = 5;
  order.state = state;
  order.time_setup_msc = done_msc - 250;
  order.time_done_msc = done_msc;
  order.price_order = 1.0857300000000001 + static_cast<double>(ticket % 97) * 0.00001;
  order.volume_initial = order.volume_current = 10000000;
  return order;
}

deal_record deal_of(ticket_t ticket, std::uint64_t login, ticket_t position, std::uint32_t entry,
                    std::int64_t time_msc) {
  deal_record deal;
  deal.ticket = ticket;
  deal.login = login;
  deal.order = ticket + 1000;
  deal.position_id = position;
  deal.symbol = "XAUUSD";
  deal.entry = entry;
  deal.time_msc = time_msc;
  deal.price = 2300.3;
  deal.profit = -12.345678901234;
  deal.comment = "tp 2310.5 – hit";
  return deal;
}

position_record position_of(ticket_t ticket, std::uint64_t login, double price_sl) {
  position_record position;
  position.ticket = ticket;
  position.login = login;
  position.symbol = "XAUUSD";
  position.price_open = 2300.3;
  position.price_sl = price_sl;
  position.volume = 20000000;
  return position;
}

// A change set with the counters after it, and the balances, flags and
// last rollover where they changed.
std::shared_ptr<change_set> set_of(std::vector<change> changes, ticket_t next_order = 0, ticket_t next_deal = 0,
                                   std::map<std::uint64_t, double> balances = {},
                                   std::map<std::uint64_t, margin_flags> flags = {}, std::int64_t rollover_msc = 0) {
  auto set = std::make_shared<change_set>();
  set->changes = std::move(changes);
  set->balances = std::move(balances);
  set->flags = std::move(flags);
  set->next_order = next_order;
  set->next_deal = next_deal;
  set->last_rollover_msc = rollover_msc;
  return set;
}

std::shared_ptr<change_set> order_placed(ticket_t ticket) {
  return set_of({order_put{order_of(ticket, 10001, 0, MT_ORDER_STATE_PLACED)}});
}

std::set<ticket_t> tickets_of(const std::map<ticket_t, order_record>& orders) {
  std::set<ticket_t> tickets;
  for (const auto& [ticket, order] : orders) tickets.insert(ticket);
  return tickets;
}

// The engine's paging before there was a database, and the answer the
// database must give: the login's records whose time in whole seconds lies
// in [from, to], in the order they were added, offset of them skipped, at
// most total of them (0: no limit).
template <typename Record, typename Time>
std::vector<Record> reference_page(const std::vector<Record>& records, std::uint64_t login, std::int64_t from,
                                   std::int64_t to, std::uint32_t offset, std::uint32_t total, Time time_msc) {
  std::vector<Record> page;
  std::uint32_t skipped = 0;
  for (const Record& record : records) {
    const std::int64_t time = time_msc(record) / 1000;
    if (record.login != login || time < from || time > to) continue;
    if (skipped < offset) {
      ++skipped;
      continue;
    }
    if (total != 0 && page.size() >= total) break;
    page.push_back(record);
  }
  return page;
}

const auto order_time = [](const order_record& order) { return order.time_done_msc; };
const auto deal_time = [](const deal_record& deal) { return deal.time_msc; };

// The history a store answers against that of a state, for every login.
void expect_history(const store& db, const reference_state& expected, const world& config) {
  for (const user_record& user : config.accounts) {
    SCOPED_TRACE(user.login);
    EXPECT_EQ(text(db.history_orders(user.login, all_time_from, all_time_to, 0, 0)),
              text(reference_page(expected.history_orders, user.login, all_time_from, all_time_to, 0, 0, order_time)));
    EXPECT_EQ(text(db.history_deals(user.login, all_time_from, all_time_to, 0, 0)),
              text(reference_page(expected.deals, user.login, all_time_from, all_time_to, 0, 0, deal_time)));
  }
}

// Faults on for the scope, however the test leaves it.
class faults_on {
 public:
  explicit faults_on(const sqlite_faults& faults) { set_sqlite_faults(faults); }
  ~faults_on() { off(); }
  faults_on(const faults_on&) = delete;
  faults_on& operator=(const faults_on&) = delete;
  void off() { set_sqlite_faults({}); }
};

// Every kind of change, balances, flags and counters, committed, then read
// back by a new store on the folder, which also adds an account the world
// has gained and keeps the balance the database holds over the world's.
TEST(store, what_is_committed_comes_back_after_a_reopen) {
  for (const bool sync : {true, false}) {
    SCOPED_TRACE(sync ? "synced" : "not synced");
    temp_folder folder;
    world config = three_accounts();
    reference_state expected;
    expected.live = accounts_of(config);
    std::uint64_t last = 0;
    {
      store db(folder.path(), config, sync);
      EXPECT_EQ(live_text(db.load_live()), live_text(expected.live));
      const auto commit = [&](const std::shared_ptr<change_set>& set) {
        last = db.append(set);
        apply(*set, expected);
        EXPECT_EQ(db.wait_committed(last), commit_outcome::committed) << last;
      };
      order_record pending = order_of(100001, 10001, 0, MT_ORDER_STATE_PLACED);
      commit(set_of({order_put{pending}}, 100002, 500001));
      pending.price_order = 1.07;
      commit(set_of({order_put{pending}}, 100002, 500001));
      commit(set_of({order_done{order_of(100002, 10002, 1'700'000'000'100)},
                     deal_added{deal_of(500001, 10002, 100002, MT_DEAL_ENTRY_IN, 1'700'000'000'100)},
                     position_put{position_of(100002, 10002, 0.0)}},
                    100003, 500002, {{10002, 4990.1}}));
      commit(set_of({position_put{position_of(100002, 10002, 2290.5)}}, 100003, 500002, {}, {{10002, {true, false}}}));
      commit(set_of(
          {order_done{order_of(100003, 10002, 1'700'000'050'000)},
           deal_added{deal_of(500002, 10002, 100002, MT_DEAL_ENTRY_OUT, 1'700'000'050'000)}, position_gone{100002}},
          100004, 500003, {{10002, 5100.25}}, {{10002, {false, false}}}));
      pending.state = MT_ORDER_STATE_CANCELED;
      pending.time_done_msc = 1'700'000'060'000;
      commit(set_of({order_done{pending}}, 100004, 500003, {}, {}, 1'700'000'070'000));
      EXPECT_EQ(db.position_owner(100002), 10002u);
      EXPECT_EQ(db.position_owner(100001), std::nullopt);
    }

    config.accounts.push_back({10004, "demo\\pro", "Dmitri Dale", 100, 100000.0, 0.0});
    config.accounts[1].balance = 1.0;  // the database's balance stands
    expected.live.users.try_emplace(10004, config.accounts.back());
    store again(folder.path(), config, sync);
    EXPECT_EQ(live_text(again.load_live()), live_text(expected.live));
    expect_history(again, expected, config);
    EXPECT_EQ(again.position_owner(100002), 10002u);
    EXPECT_EQ(again.append(order_placed(100009)), last + 1) << "numbering goes on after the last set committed";
  }
}

// A commit takes whatever sets are queued; each carries the balances,
// flags and counters as they stood after it, so the last one's must stand.
TEST(store, a_commit_of_many_sets_keeps_the_last_balances_flags_and_counters) {
  temp_folder folder;
  const world config = three_accounts();
  { store created(folder.path(), config, true); }
  {
    table_writes tables(open_for_writing(folder.path() / "trade.db", true));
    constexpr std::int64_t rollover_msc = 1'700'000'000'000;
    const std::vector<std::shared_ptr<change_set>> sets = {
        set_of({}, 100002, 500002, {{10001, 9000.0}}, {{10001, {true, false}}}),
        set_of({}, 100003, 500003, {{10001, 8000.0}, {10002, 4000.0}}, {{10001, {true, true}}}, rollover_msc),
        set_of({}, 100004, 500004, {{10001, 8500.5}}, {{10001, {false, false}}}, rollover_msc)};
    for (std::size_t i = 0; i < sets.size(); ++i) sets[i]->seq = i + 1;
    transaction(tables.db(), true, [&] { tables.apply(sets); });
  }
  store again(folder.path(), config, true);
  const trading_state live = again.load_live();
  EXPECT_EQ(live.users.at(10001).balance, 8500.5);
  EXPECT_EQ(live.users.at(10002).balance, 4000.0);
  EXPECT_FALSE(live.flags.at(10001).margin_call);
  EXPECT_FALSE(live.flags.at(10001).stop_out);
  EXPECT_EQ(live.next_order, 100004u);
  EXPECT_EQ(live.next_deal, 500004u);
  EXPECT_EQ(live.last_rollover_msc, 1'700'000'000'000);
  EXPECT_EQ(again.append(order_placed(100009)), 4u) << "numbering goes on after the commit's last set";
}

// Thousands of history records over several logins with times repeated,
// out of order and either side of zero, added a few at a time; every page
// asked for is the one the engine's paging gives over the same records.
TEST(store, history_pages_are_those_of_the_records_in_the_order_added) {
  temp_folder folder;
  const world config = three_accounts();
  store db(folder.path(), config, false);
  std::mt19937_64 random(20240611);
  const auto number = [&](std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(random);
  };
  const std::vector<std::uint64_t> logins = {10001, 10002, 10003};
  const auto any_login = [&] { return logins[static_cast<std::size_t>(number(0, 2))]; };
  const std::int64_t odd_msc[] = {0, 1, 500, 999};
  const auto any_time = [&] { return number(-5, 60) * 1000 + odd_msc[number(0, 3)]; };

  reference_state reference;
  ticket_t ticket = 1;
  std::uint64_t last = 0;
  for (int set_number = 0; set_number < 300; ++set_number) {
    auto set = std::make_shared<change_set>();
    for (std::int64_t count = number(1, 20); count > 0; --count) {
      if (number(0, 1) == 0)
        set->changes.push_back(order_done{order_of(ticket++, any_login(), any_time())});
      else
        set->changes.push_back(
            deal_added{deal_of(ticket++, any_login(), static_cast<ticket_t>(number(0, 40)),
                               number(0, 1) == 0 ? MT_DEAL_ENTRY_IN : MT_DEAL_ENTRY_OUT, any_time())});
    }
    last = db.append(set);
    apply(*set, reference);
  }
  ASSERT_EQ(db.wait_committed(last), commit_outcome::committed);
  ASSERT_GT(reference.history_orders.size() + reference.deals.size(), 2500u);

  for (int query = 0; query < 1500; ++query) {
    const std::uint64_t login = number(0, 9) == 0 ? 10009 : any_login();
    std::int64_t from = number(-8, 64);
    std::int64_t to = number(-8, 64);
    if (number(0, 9) == 0) from = all_time_from;
    if (number(0, 9) == 0) to = all_time_to;
    const auto offset = static_cast<std::uint32_t>(number(0, 2) == 0 ? number(0, 60) : 0);
    const auto total = static_cast<std::uint32_t>(number(0, 2) == 0 ? 0 : number(0, 30));
    SCOPED_TRACE(::testing::Message() << "login " << login << " [" << from << ", " << to << "] offset " << offset
                                      << " total " << total);
    ASSERT_EQ(text(db.history_orders(login, from, to, offset, total)),
              text(reference_page(reference.history_orders, login, from, to, offset, total, order_time)));
    ASSERT_EQ(text(db.history_deals(login, from, to, offset, total)),
              text(reference_page(reference.deals, login, from, to, offset, total, deal_time)));
  }

  for (ticket_t position = 0; position <= 41; ++position) {
    const auto entry = std::find_if(reference.deals.begin(), reference.deals.end(), [&](const deal_record& deal) {
      return deal.position_id == position && deal.entry == MT_DEAL_ENTRY_IN;
    });
    EXPECT_EQ(db.position_owner(position),
              entry == reference.deals.end() ? std::nullopt : std::optional<std::uint64_t>(entry->login))
        << position;
  }
}

// Reads from several threads while commits go on, each thread asking for
// pages of its own: each sees its page of the history as of some commit.
TEST(store, reads_from_several_threads_see_what_was_committed_before_them) {
  temp_folder folder;
  store db(folder.path(), three_accounts(), false);
  std::vector<deal_record> deals;
  for (ticket_t ticket = 1; ticket <= 300; ++ticket)
    deals.push_back(deal_of(ticket, 10001, ticket, MT_DEAL_ENTRY_IN, static_cast<std::int64_t>(ticket) * 1000));

  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (std::uint32_t reader = 0; reader < 3; ++reader) {
    readers.emplace_back([&, reader] {
      const std::uint32_t offset = reader * 7;
      for (int read = 0; read < 150; ++read) {
        const auto seen = db.history_deals(10001, all_time_from, all_time_to, offset, 50 + reader);
        const std::size_t from = std::min<std::size_t>(offset, deals.size());
        const std::size_t to = std::min(from + seen.size(), deals.size());
        const bool its_page = seen.size() <= 50 + reader &&
                              text(seen) == text(std::vector<deal_record>(deals.begin() + from, deals.begin() + to));
        if (!its_page) ++wrong;
      }
    });
  }
  std::uint64_t last = 0;
  for (const deal_record& deal : deals) last = db.append(set_of({deal_added{deal}}));
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(db.wait_committed(last), commit_outcome::committed);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(text(db.history_deals(10001, all_time_from, all_time_to, 0, 0)), text(deals));
}

// The orders that the database file itself holds, its write-ahead log left
// aside: what a sync of that file has covered.
std::set<ticket_t> orders_in_file_alone(const std::filesystem::path& folder) {
  temp_folder copy;
  std::filesystem::copy_file(folder / "trade.db", copy.path() / "trade.db");
  connection db(copy.path() / "trade.db", SQLITE_OPEN_READONLY);
  statement orders(db, "SELECT ticket FROM orders");
  std::set<ticket_t> tickets;
  while (orders.step()) tickets.insert(static_cast<ticket_t>(orders.integer(0)));
  return tickets;
}

// A failed commit fails its sets, and every set after them until the engine
// has reloaded (resume) and a probe succeeds; the engine is told once. A set
// is never answered as done before a sync that succeeded covers it. Whatever
// was answered agrees with what the database holds.
TEST(store, a_failed_commit_fails_its_sets_and_the_later_ones_until_resumed_and_probed) {
  struct fault_case {
    const char* name;
    sqlite_faults faults;
    std::optional<bool> failed_set_kept;  // nothing: either, when told truthfully
  };
  const fault_case cases[] = {
      {"a full disk", {.write = SQLITE_FULL}, false},
      {"a write error", {.write = SQLITE_IOERR_WRITE}, false},
      // The commit's frames reach the log, only their sync fails: they are
      // found there after a reopen, but count only once the probe's
      // checkpoint has synced them into the database file.
      {"a sync error", {.sync = SQLITE_IOERR_FSYNC}, true},
      // Nor can the outcome be read back then: it waits for the probe.
      {"a write error with reads failing too", {.write = SQLITE_IOERR_WRITE, .read = SQLITE_IOERR_READ}, false},
  };
  for (const fault_case& item : cases) {
    SCOPED_TRACE(item.name);
    temp_folder folder;
    const world config = three_accounts();
    bool failed_set_kept = false;
    {
      store db(folder.path(), config, true);
      std::atomic<int> failures{0};
      db.on_failure([&] { ++failures; });
      ASSERT_EQ(db.wait_committed(db.append(order_placed(1))), commit_outcome::committed);
      // The reading connection is open too when the commit fails.
      EXPECT_EQ(tickets_of(db.load_live().orders), std::set<ticket_t>{1});

      faults_on faults(item.faults);
      const std::uint64_t failed_set = db.append(order_placed(2));
      // Waited for from the start, as the engine does: no answer before the
      // commit has ended.
      const auto first_answer = std::async(std::launch::async, [&] { return db.wait_committed(failed_set); }).share();
      ASSERT_TRUE(wait_until([&] { return db.failing(); }));
      const std::uint64_t dealt_before_reload = db.append(order_placed(3));
      EXPECT_FALSE(db.probe()) << "the engine has not reloaded yet";

      faults.off();
      const trading_state reloaded = db.load_live();
      db.resume();
      {
        faults_on still(item.faults);
        EXPECT_FALSE(db.probe()) << "the disk still fails";
      }
      auto held = order_placed(4);
      held->changes.push_back(deal_added{deal_of(500001, 10002, 77, MT_DEAL_ENTRY_IN, 1000)});
      const std::uint64_t held_set = db.append(held);
      EXPECT_EQ(db.position_owner(77), 10002u) << "a set held for the probe is found";
      EXPECT_TRUE(db.failing());
      if (first_answer.wait_for(100ms) == std::future_status::ready) {
        EXPECT_EQ(first_answer.get(), commit_outcome::failed) << "done before a sync covered it";
      }
      EXPECT_TRUE(db.probe());
      EXPECT_FALSE(db.failing());

      EXPECT_EQ(db.wait_committed(dealt_before_reload), commit_outcome::failed);
      const commit_outcome answer = first_answer.get();
      ASSERT_NE(answer, commit_outcome::unknown);
      failed_set_kept = answer == commit_outcome::committed;
      EXPECT_EQ(db.wait_committed(failed_set), answer) << "an answer never changes";
      if (item.failed_set_kept) {
        EXPECT_EQ(failed_set_kept, *item.failed_set_kept);
      }
      EXPECT_EQ(reloaded.orders.count(2) == 1, failed_set_kept) << "the engine reloads what it was told";
      EXPECT_EQ(orders_in_file_alone(folder.path()).count(2) == 1, failed_set_kept)
          << "answered before the database file was synced";
      EXPECT_EQ(db.wait_committed(held_set), commit_outcome::committed);
      EXPECT_EQ(db.wait_committed(db.append(order_placed(5))), commit_outcome::committed);
      db.close();
      EXPECT_EQ(failures, 1);
    }
    store again(folder.path(), config, true);
    std::set<ticket_t> committed = {1, 4, 5};
    if (failed_set_kept) committed.insert(2);
    EXPECT_EQ(tickets_of(again.load_live().orders), committed);
  }
}

// A failed set is told only once the engine has undone it (resume): who
// hears of the failure never reads the set's changes in the engine.
TEST(store, a_failed_set_is_told_only_once_the_engine_has_resumed) {
  temp_folder folder;
  store db(folder.path(), three_accounts(), true);
  std::atomic<bool> engine_told{false};
  db.on_failure([&] { engine_told = true; });
  faults_on faults({.write = SQLITE_FULL});
  const std::uint64_t failed_set = db.append(order_placed(1));
  ASSERT_TRUE(wait_until([&] { return engine_told.load(); }));
  // Asked after the failure, as the notifications of later events do.
  auto answer = std::async(std::launch::async, [&] { return db.wait_committed(failed_set); });
  EXPECT_EQ(answer.wait_for(100ms), std::future_status::timeout) << "told before the engine undid it";
  db.resume();
  EXPECT_EQ(answer.get(), commit_outcome::failed);
}

// A sync that keeps failing until the store closes leaves the sets it
// failed to cover unknown: neither told done nor told failed.
TEST(store, a_set_no_sync_covered_before_close_stays_unknown) {
  temp_folder folder;
  store db(folder.path(), three_accounts(), true);
  // A log already started: its header is not synced again, so the failed
  // sync is the commit's own, after its frames were written.
  ASSERT_EQ(db.wait_committed(db.append(order_placed(1))), commit_outcome::committed);
  faults_on faults({.sync = SQLITE_IOERR_FSYNC});
  const std::uint64_t unsynced = db.append(order_placed(2));
  ASSERT_TRUE(wait_until([&] { return db.failing(); }));
  db.resume();
  EXPECT_FALSE(db.probe());
  db.close();
  EXPECT_EQ(db.wait_committed(unsynced), commit_outcome::unknown);
}

// No commit copies the log into the database file, so no answer waits for
// that: a burst stays in the log until the housekeeper's checkpoint, and
// the log is cut back once it starts again.
TEST(store, the_log_is_checkpointed_by_the_housekeeper_and_cut_back_after_a_burst) {
  temp_folder folder;
  store db(folder.path(), three_accounts(), true);
  std::uint64_t last = 0;
  std::set<ticket_t> burst;
  for (ticket_t ticket = 1; ticket <= 2000; ++ticket) {
    order_record order = order_of(ticket, 10001, 0, MT_ORDER_STATE_PLACED);
    order.symbol = std::string(4000, 'S');  // some 8 MiB in all
    last = db.append(set_of({order_put{order}}));
    burst.insert(ticket);
  }
  ASSERT_EQ(db.wait_committed(last), commit_outcome::committed);
  EXPECT_EQ(orders_in_file_alone(folder.path()), std::set<ticket_t>{}) << "a commit checkpointed";
  db.checkpoint();
  EXPECT_EQ(orders_in_file_alone(folder.path()), burst);
  for (ticket_t ticket : {5001, 5002})
    ASSERT_EQ(db.wait_committed(db.append(order_placed(ticket))), commit_outcome::committed);
  EXPECT_LE(std::filesystem::file_size(folder.path() / "trade.db-wal"), static_cast<std::uintmax_t>(log_size_limit));
}

// The log's file is written out to its full size before the first commit,
// in blocks the file system has written (not a sparse or reserved file,
// whose first write of each block still changes the file's metadata), so
// that a commit overwrites and never extends it.
TEST(store, commits_overwrite_a_log_written_out_before_the_first_of_them) {
  temp_folder folder;
  store db(folder.path(), three_accounts(), true);
  const auto log = folder.path() / "trade.db-wal";
  struct stat written {};
  ASSERT_EQ(::stat(log.c_str(), &written), 0);
  EXPECT_GE(written.st_size, log_size_limit);
  EXPECT_GE(static_cast<std::int64_t>(written.st_blocks) * 512, log_size_limit) << "blocks not written";
  for (ticket_t ticket = 1; ticket <= 30; ++ticket)
    ASSERT_EQ(db.wait_committed(db.append(order_placed(ticket))), commit_outcome::committed);
  EXPECT_EQ(std::filesystem::file_size(log), static_cast<std::uintmax_t>(written.st_size)) << "a commit extended it";
}

// A log that a crash left holding commits that the database file lacks is
// only ever extended: every one of them is there at the next open.
TEST(store, room_made_in_a_log_left_by_a_crash_keeps_its_commits) {
  temp_folder folder;
  const world config = three_accounts();
  { store created(folder.path(), config, true); }
  temp_folder crashed;
  std::set<ticket_t> placed;
  {
    table_writes tables(open_for_writing(folder.path() / "trade.db", true));
    for (ticket_t ticket = 1; ticket <= 40; ++ticket) {
      transaction(tables.db(), true, [&] { tables.put_order(order_of(ticket, 10001, 0, MT_ORDER_STATE_PLACED)); });
      placed.insert(ticket);
    }
    // Copied while the connection is open, as a crash leaves the files.
    for (const char* name : {"trade.db", "trade.db-wal"})
      std::filesystem::copy_file(folder.path() / name, crashed.path() / name);
  }
  const auto log = crashed.path() / "trade.db-wal";
  ASSERT_LT(std::filesystem::file_size(log), static_cast<std::uintmax_t>(log_size_limit));
  ASSERT_EQ(orders_in_file_alone(crashed.path()), std::set<ticket_t>{}) << "the commits must be in the log alone";

  make_log_room(crashed.path() / "trade.db", log_size_limit);
  EXPECT_EQ(std::filesystem::file_size(log), static_cast<std::uintmax_t>(log_size_limit));
  store again(crashed.path(), config, true);
  EXPECT_EQ(tickets_of(again.load_live().orders), placed);
}

// close() commits everything queued before it stops; a set appended after
// it is never committed.
TEST(store, close_commits_what_is_queued_and_fails_what_comes_after) {
  temp_folder folder;
  const world config = three_accounts();
  std::set<ticket_t> appended;
  {
    store db(folder.path(), config, true);
    std::vector<std::uint64_t> seqs;
    for (ticket_t ticket = 1; ticket <= 200; ++ticket) {
      seqs.push_back(db.append(order_placed(ticket)));
      appended.insert(ticket);
    }
    db.close();
    for (std::uint64_t seq : seqs) EXPECT_EQ(db.wait_committed(seq), commit_outcome::committed) << seq;
    EXPECT_EQ(db.wait_committed(db.append(order_placed(999))), commit_outcome::failed);
  }
  store again(folder.path(), config, true);
  EXPECT_EQ(tickets_of(again.load_live().orders), appended);
}

// Nothing is removed or rewritten to make a start work: a database that is
// not one, or not of this version, is refused and left as it is.
TEST(store, a_database_it_cannot_use_is_refused_and_left_alone) {
  struct refusal {
    const char* name;
    void (*make)(const std::filesystem::path& folder);
  };
  const refusal cases[] = {
      {"not a database",
       [](const std::filesystem::path& folder) { std::ofstream(folder / "trade.db") << std::string(8192, 'x'); }},
      {"a later version",
       [](const std::filesystem::path& folder) {
         store(folder, three_accounts(), true).close();
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open((folder / "trade.db").c_str(), &db), SQLITE_OK);
         const std::string later =
             "UPDATE meta SET value = " + std::to_string(schema_version + 1) + " WHERE key = 'schema_version'";
         EXPECT_EQ(sqlite3_exec(db, later.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
         sqlite3_close(db);
       }},
  };
  for (const refusal& item : cases) {
    SCOPED_TRACE(item.name);
    temp_folder folder;
    item.make(folder.path());
    const std::string before = file_bytes(folder.path() / "trade.db");
    EXPECT_THROW(store(folder.path(), three_accounts(), true), std::runtime_error);
    EXPECT_EQ(file_bytes(folder.path() / "trade.db"), before);
  }
}

// The sets that tests/sim/fixtures/trade_db_first_version.sql was written
// from, by the store of the first schema version on the world of three
// accounts: pending, filled and canceled orders, a position opened and
// closed, balances, flags and a rollover, and history added out of the order
// of its times, once at a time already taken.
std::vector<std::shared_ptr<change_set>> first_version_sets() {
  return {
      set_of({order_put{order_of(100001, 10001, 0, MT_ORDER_STATE_PLACED)}}, 100002, 500001),
      set_of({order_done{order_of(100002, 10002, 1'700'000'000'100)},
              deal_added{deal_of(500001, 10002, 100002, MT_DEAL_ENTRY_IN, 1'700'000'000'100)},
              position_put{position_of(100002, 10002, 0.0)}},
             100003, 500002, {{10002, 4990.1}}),
      set_of({order_done{order_of(100003, 10001, 1'699'999'999'000)},
              deal_added{deal_of(500002, 10001, 100003, MT_DEAL_ENTRY_IN, 1'699'999'999'000)},
              position_put{position_of(100003, 10001, 2290.5)}},
             100004, 500003, {{10001, 9990.0}}),
      set_of({order_done{order_of(100004, 10002, 1'700'000'000'100)},
              deal_added{deal_of(500003, 10002, 100002, MT_DEAL_ENTRY_OUT, 1'700'000'000'100)}, position_gone{100002}},
             100005, 500004, {{10002, 5100.25}}, {{10002, {true, false}}}),
      set_of({order_done{order_of(100001, 10001, 1'699'999'000'000, MT_ORDER_STATE_CANCELED)},
              order_done{order_of(100005, 10003, 1'700'000'050'000)},
              deal_added{deal_of(500004, 10003, 100005, MT_DEAL_ENTRY_IN, 1'700'000'050'000)},
              position_put{position_of(100005, 10003, 0.0)}},
             100006, 500005, {{10003, 2400.5}}, {}, 1'700'000'070'000),
  };
}

void write_database_from_dump(const std::filesystem::path& file, const std::filesystem::path& dump) {
  std::ifstream in(dump);
  ASSERT_TRUE(in) << dump;
  const std::string sql((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// A database written by the store of the first schema version is brought to
// this one at the first start: live state, history pages in their order and
// owners read as they did, and rows added after it come after the older
// ones, whatever their time, also after the next start, which finds nothing
// to upgrade.
TEST(store, a_database_of_the_first_version_reads_the_same_after_its_upgrade) {
  temp_folder folder;
  const world config = three_accounts();
  write_database_from_dump(folder.path() / "trade.db",
                           std::filesystem::path(KORVEX_SIM_FIXTURES) / "trade_db_first_version.sql");
  reference_state expected;
  expected.live = accounts_of(config);
  for (const auto& set : first_version_sets()) apply(*set, expected);

  const auto expect_pages = [&](const store& db) {
    expect_history(db, expected, config);
    struct range {
      std::int64_t from, to;
      std::uint32_t offset, total;
    };
    for (const range& asked : {range{1'699'999'000, 1'700'000'000, 0, 0}, range{all_time_from, all_time_to, 1, 1},
                               range{1'700'000'000, all_time_to, 0, 2}, range{1'699'999'999, 1'699'999'999, 0, 5}}) {
      for (const user_record& user : config.accounts) {
        SCOPED_TRACE(::testing::Message() << user.login << " [" << asked.from << ", " << asked.to << "] offset "
                                          << asked.offset << " total " << asked.total);
        EXPECT_EQ(text(db.history_orders(user.login, asked.from, asked.to, asked.offset, asked.total)),
                  text(reference_page(expected.history_orders, user.login, asked.from, asked.to, asked.offset,
                                      asked.total, order_time)));
        EXPECT_EQ(text(db.history_deals(user.login, asked.from, asked.to, asked.offset, asked.total)),
                  text(reference_page(expected.deals, user.login, asked.from, asked.to, asked.offset, asked.total,
                                      deal_time)));
      }
    }
    EXPECT_EQ(db.position_owner(100002), 10002u);
    EXPECT_EQ(db.position_owner(100003), 10001u);
    EXPECT_EQ(db.position_owner(100004), std::nullopt);
  };
  {
    store db(folder.path(), config, true);
    EXPECT_EQ(live_text(db.load_live()), live_text(expected.live));
    expect_pages(db);
    EXPECT_EQ(db.last_appended(), 5u);
    const auto later = set_of({order_done{order_of(100006, 10002, 1'000)},
                               deal_added{deal_of(500005, 10002, 100006, MT_DEAL_ENTRY_IN, 1'000)}},
                              100007, 500006, {{10002, 5000.0}});
    ASSERT_EQ(db.wait_committed(db.append(later)), commit_outcome::committed);
    apply(*later, expected);
    expect_pages(db);
  }
  store again(folder.path(), config, true);
  EXPECT_EQ(live_text(again.load_live()), live_text(expected.live));
  expect_pages(again);
  const auto after_restart =
      set_of({deal_added{deal_of(500006, 10002, 100006, MT_DEAL_ENTRY_OUT, 500)}}, 100007, 500007, {{10002, 5010.0}});
  ASSERT_EQ(again.wait_committed(again.append(after_restart)), commit_outcome::committed);
  apply(*after_restart, expected);
  expect_pages(again);
}

// A folder of the earlier format: a snapshot that includes the journal's
// first records and lacks an account the world has, and two journal files.
// The database holds the state as the engine used to recover it, history
// included, and numbers new sets after the journal's last record; the
// earlier files are kept under new names, and a later start imports nothing
// again.
TEST(store, the_earlier_files_are_imported_once_and_kept) {
  temp_folder folder;
  const world config = three_accounts();
  earlier_state earlier;
  earlier.live.users[10001] = config.accounts[0];
  earlier.live.users[10002] = config.accounts[1];
  earlier.live.users[10002].balance = 4321.5;
  earlier.live.orders[100007] = order_of(100007, 10001, 0, MT_ORDER_STATE_PLACED);
  earlier.live.positions[100005] = position_of(100005, 10002, 2280.0);
  earlier.history_orders = {order_of(100005, 10002, 5000), order_of(100006, 10001, 4000)};
  earlier.deals = {deal_of(500001, 10002, 100005, MT_DEAL_ENTRY_IN, 5000)};
  earlier.live.flags[10002] = {true, false};
  earlier.live.next_order = 100008;
  earlier.live.next_deal = 500002;
  earlier.live.last_rollover_msc = 86'400'000;
  earlier.journal_seq = 2;
  write_snapshot(folder.path(), snapshot_of(earlier));

  // In the snapshot already: applied again, they would show.
  write_journal(folder.path(), 1, {order_placed(900001), order_placed(900002)});
  const std::vector<std::shared_ptr<change_set>> later = {
      set_of({order_done{order_of(100008, 10003, 9000)},
              deal_added{deal_of(500002, 10003, 100008, MT_DEAL_ENTRY_IN, 9000)},
              position_put{position_of(100008, 10003, 0.0)}},
             100009, 500003, {{10003, 2400.5}}),
      set_of({order_done{order_of(100007, 10001, 9500, MT_ORDER_STATE_CANCELED)}}, 100009, 500003, {},
             {{10002, {false, false}}}),
      set_of({deal_added{deal_of(500003, 10002, 100005, MT_DEAL_ENTRY_OUT, 9900)}, position_gone{100005}}, 100009,
             500004, {{10002, 4400.0}}, {}, 172'800'000),
  };
  write_journal(folder.path(), 3, later);
  reference_state expected = earlier;
  for (const user_record& user : config.accounts) expected.live.users.try_emplace(user.login, user);
  for (const auto& set : later) apply(*set, expected);

  {
    store db(folder.path(), config, true);
    EXPECT_EQ(live_text(db.load_live()), live_text(expected.live));
    expect_history(db, expected, config);
    EXPECT_EQ(db.position_owner(100008), 10003u);
    EXPECT_EQ(db.last_appended(), 5u);
  }
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "state.json"));
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "state.json.imported"));
  const auto kept = all_journal_files(folder.path());
  EXPECT_EQ(kept.size(), 2u);
  for (const auto& file : kept) EXPECT_EQ(file.extension(), ".imported") << file;

  // A snapshot turning up again is not the database's business any more.
  write_snapshot(folder.path(), snapshot_of(earlier_state{}));
  {
    store again(folder.path(), config, true);
    EXPECT_EQ(live_text(again.load_live()), live_text(expected.live));
  }
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "state.json"));
}

// An import that cannot read the earlier files changes nothing and is done
// again at the next start, over whatever an interrupted one left behind.
TEST(store, an_import_that_fails_leaves_the_earlier_files_as_they_were) {
  temp_folder folder;
  const world config = three_accounts();
  std::ofstream(folder.path() / "state.json") << R"({"users": [)";
  std::ofstream(folder.path() / "trade.db.import") << "left by an import cut short";

  EXPECT_THROW(store(folder.path(), config, true), std::runtime_error);
  EXPECT_EQ(file_bytes(folder.path() / "state.json"), R"({"users": [)");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "trade.db"));

  earlier_state repaired;
  repaired.live = accounts_of(config);
  repaired.live.users[10001].balance = 777.0;
  write_snapshot(folder.path(), snapshot_of(repaired));
  store db(folder.path(), config, true);
  EXPECT_EQ(live_text(db.load_live()), live_text(repaired.live));
}

}  // namespace
}  // namespace sim::testing
