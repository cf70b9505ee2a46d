#include "engine/storage/store_tables.h"

#include "engine/storage/schema_upgrade.h"

#include <map>
#include <stdexcept>

namespace sim {

namespace {

constexpr const char* schema = R"sql(
CREATE TABLE meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE users(login INTEGER PRIMARY KEY, balance REAL NOT NULL, record TEXT NOT NULL);
CREATE TABLE orders(ticket INTEGER PRIMARY KEY, record TEXT NOT NULL);
CREATE TABLE positions(ticket INTEGER PRIMARY KEY, record TEXT NOT NULL);
CREATE TABLE flags(login INTEGER PRIMARY KEY, margin_call INTEGER NOT NULL, stop_out INTEGER NOT NULL);
)sql";

// Invalid UTF-8 in a name or a comment would make the JSON writer throw,
// and a set that cannot be written would fail every commit after it: such
// bytes are stored replaced instead.
std::string text_of(const nlohmann::json& record) {
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

connection open_for_writing(const std::filesystem::path& file, bool sync) {
  connection db(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // Readers go on while a commit is written, and a commit is one append to
  // the log and one sync. The mode stays with the file, so this changes
  // nothing on a database already in it.
  statement mode(db, "PRAGMA journal_mode=WAL");
  if (!mode.step() || mode.text(0) != "wal") db.fail("the write-ahead log is not available");
  mode.run();
  // Without sync a commit is not synced: a crash of the machine may lose
  // the last ones but leaves a consistent database (measurements only).
  db.exec(sync ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
  // No commit copies the log into the database file (the answers it holds
  // would wait for that): the housekeeper does, beside the commits. When the
  // log starts again after that, a burst's long log is cut back.
  db.exec("PRAGMA wal_autocheckpoint=0");
  db.exec(("PRAGMA journal_size_limit=" + std::to_string(log_size_limit)).c_str());
  return db;
}

void create_history_table(connection& db) {
  db.exec(R"sql(
CREATE TABLE history(id INTEGER PRIMARY KEY, kind INTEGER NOT NULL, login INTEGER NOT NULL, time_msc INTEGER NOT NULL,
                     ticket INTEGER NOT NULL, position_id INTEGER, entry INTEGER, record TEXT NOT NULL);
CREATE INDEX history_by_login ON history(login, time_msc, kind);
CREATE INDEX deals_by_position ON history(position_id, entry) WHERE kind = 1;
)sql");
}

void create_schema(connection& db) {
  transaction(db, true, [&] {
    const std::int64_t found = schema_version_of(db);
    if (found == 0) {
      db.exec(schema);
      create_history_table(db);
      const trading_state fresh;
      statement seed(db, "INSERT INTO meta(key, value) VALUES(?1, ?2)");
      seed.bind(meta_key::schema_version, schema_version).run();
      seed.bind(meta_key::next_order, fresh.next_order).run();
      seed.bind(meta_key::next_deal, fresh.next_deal).run();
      seed.bind(meta_key::last_rollover_msc, fresh.last_rollover_msc).run();
      seed.bind(meta_key::last_seq, 0).run();
    } else if (found == first_schema_version) {
      upgrade_from_first_version(db);
    } else if (found != schema_version) {
      throw std::runtime_error("trade database of schema version " + std::to_string(found) + ", not " +
                               std::to_string(schema_version));
    }
  });
}

table_writes::table_writes(connection db)
    : db_(std::move(db)),
      add_user_(db_, "INSERT INTO users(login, balance, record) VALUES(?1, ?2, ?3) ON CONFLICT(login) DO NOTHING"),
      // A deal that leaves the balance as it was (an opening one without
      // commission) writes no page for it.
      set_balance_(db_, "UPDATE users SET balance = ?2 WHERE login = ?1 AND balance IS NOT ?2"),
      put_order_(db_,
                 "INSERT INTO orders(ticket, record) VALUES(?1, ?2) "
                 "ON CONFLICT(ticket) DO UPDATE SET record = excluded.record"),
      remove_order_(db_, "DELETE FROM orders WHERE ticket = ?1"),
      add_history_order_(db_, "INSERT INTO history(kind, login, time_msc, ticket, record) VALUES(0, ?1, ?2, ?3, ?4)"),
      put_position_(db_,
                    "INSERT INTO positions(ticket, record) VALUES(?1, ?2) "
                    "ON CONFLICT(ticket) DO UPDATE SET record = excluded.record"),
      remove_position_(db_, "DELETE FROM positions WHERE ticket = ?1"),
      add_deal_(db_,
                "INSERT INTO history(kind, login, time_msc, ticket, position_id, entry, record) "
                "VALUES(1, ?1, ?2, ?3, ?4, ?5, ?6)"),
      put_flags_(db_,
                 "INSERT INTO flags(login, margin_call, stop_out) VALUES(?1, ?2, ?3) "
                 "ON CONFLICT(login) DO UPDATE SET margin_call = excluded.margin_call, stop_out = excluded.stop_out"),
      set_meta_(db_,
                "INSERT INTO meta(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value"),
      count_recovery_(db_,
                      "INSERT INTO meta(key, value) VALUES('recoveries', 1) "
                      "ON CONFLICT(key) DO UPDATE SET value = value + 1"),
      last_seq_(db_, "SELECT value FROM meta WHERE key = 'last_seq'") {}

void table_writes::add_user(const user_record& user) {
  // The balance lives in its column alone, so no stale copy can be read.
  nlohmann::json record = user;
  record.erase("balance");
  add_user_.bind(user.login, user.balance, text_of(record)).run();
}

void table_writes::apply(const std::vector<std::shared_ptr<change_set>>& sets) {
  if (sets.empty()) return;
  std::map<std::uint64_t, double> balances;
  std::map<std::uint64_t, margin_flags> flags;
  for (const auto& set : sets) {
    for (const change& item : set->changes) {
      if (auto* put = std::get_if<order_put>(&item)) {
        put_order(put->order);
      } else if (auto* done = std::get_if<order_done>(&item)) {
        remove_order_.bind(done->order.ticket).run();
        add_history_order(done->order);
      } else if (auto* position = std::get_if<position_put>(&item)) {
        put_position(position->position);
      } else if (auto* gone = std::get_if<position_gone>(&item)) {
        remove_position_.bind(gone->ticket).run();
      } else {
        add_deal(std::get<deal_added>(item).deal);
      }
    }
    for (const auto& [login, balance] : set->balances) balances[login] = balance;
    for (const auto& [login, changed] : set->flags) flags[login] = changed;
  }
  for (const auto& [login, balance] : balances) set_balance_.bind(login, balance).run();
  for (const auto& [login, changed] : flags) put_flags(login, changed);
  const change_set& last = *sets.back();
  set_meta(meta_key::next_order, static_cast<std::int64_t>(last.next_order));
  set_meta(meta_key::next_deal, static_cast<std::int64_t>(last.next_deal));
  set_meta(meta_key::last_rollover_msc, last.last_rollover_msc);
  set_meta(meta_key::last_seq, static_cast<std::int64_t>(last.seq));
}

void table_writes::put_order(const order_record& order) { put_order_.bind(order.ticket, text_of(order)).run(); }

void table_writes::add_history_order(const order_record& order) {
  add_history_order_.bind(order.login, order.time_done_msc, order.ticket, text_of(order)).run();
}

void table_writes::put_position(const position_record& position) {
  put_position_.bind(position.ticket, text_of(position)).run();
}

void table_writes::add_deal(const deal_record& deal) {
  add_deal_.bind(deal.login, deal.time_msc, deal.ticket, deal.position_id, deal.entry, text_of(deal)).run();
}

void table_writes::put_flags(std::uint64_t login, const margin_flags& flags) {
  put_flags_.bind(login, flags.margin_call, flags.stop_out).run();
}

void table_writes::set_meta(const char* key, std::int64_t value) { set_meta_.bind(key, value).run(); }

void table_writes::count_recovery() { count_recovery_.run(); }

std::uint64_t table_writes::last_seq() {
  const std::uint64_t seq = last_seq_.step() ? static_cast<std::uint64_t>(last_seq_.integer(0)) : 0;
  last_seq_.run();
  return seq;
}

}  // namespace sim
