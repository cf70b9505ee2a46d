#pragma once
// The tables of the trade database and the statements that write them.
//
//   meta(key, value)              next_order, next_deal, last_rollover_msc,
//                                 last_seq (the last change set committed),
//                                 schema_version, recoveries
//   users(login, balance, record) the balance in its own column, updated by
//                                 a deal that changes it; the record holds
//                                 the rest
//   orders(ticket, record)        pending orders
//   positions(ticket, record)     open positions
//   flags(login, margin_call, stop_out)
//   history(id, kind, login, time_msc, ticket, position_id, entry, record)
//                                 orders gone to history (kind 0) and deals
//                                 (kind 1), by (login, time_msc, kind),
//                                 deals also by (position_id, entry)
//
// Records are their JSON text (record_json.h), so no field is lost; the
// other columns are what lookups need. History rows are numbered by id in
// the order they were added, which is the order of the answers: an
// INTEGER PRIMARY KEY keeps its numbers through a VACUUM, a bare rowid not.
//
// A trade's order and deal go into one table, so a commit appends both to
// the same last page of it, and their entries, of one login and one time,
// to the same page of the login index: a commit writes fewer pages (and so
// syncs less) than with a table and an index for each. Tables kept in login
// order instead (WITHOUT ROWID) need no login index, but their inserts land
// inside the tree, about ten records of some 350 bytes to a page: they
// split a page every few trades, each split rewriting its neighbours, and
// wrote nearly as many pages per commit as before, at more work.

#include "engine/dealing/changes.h"
#include "engine/record_json.h"
#include "engine/storage/store_sqlite.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

inline constexpr std::int64_t schema_version = 2;

namespace meta_key {
inline constexpr const char* schema_version = "schema_version";
inline constexpr const char* next_order = "next_order";
inline constexpr const char* next_deal = "next_deal";
inline constexpr const char* last_rollover_msc = "last_rollover_msc";
inline constexpr const char* last_seq = "last_seq";
}  // namespace meta_key

// The column kind of the history table (its statements spell them out).
namespace history_kind {
inline constexpr int order = 0;
inline constexpr int deal = 1;
}  // namespace history_kind

// The size the write-ahead log is cut back to when it starts again: as long
// as the log the housekeeper's checkpoints let grow between two restarts
// (some 1 000 pages), so that a commit overwrites blocks the file already
// has. A commit that extends the file makes its sync write the file's size
// too, a second write on this path for every commit past the old end. The
// store writes the file out to this size before its first commit
// (log_room.h).
inline constexpr std::int64_t log_size_limit = 4 << 20;

// A connection for writing with the database's settings: the write-ahead
// log, never checkpointed by a commit, and each commit synced to the disk
// when sync is on.
connection open_for_writing(const std::filesystem::path& file, bool sync);
// Creates the tables of a new database, brings one of the first version to
// this one (schema_upgrade.h), and refuses any other (throws
// std::runtime_error, having changed nothing), in a transaction.
void create_schema(connection& db);
// The history table and its indexes in this version's form, empty.
void create_history_table(connection& db);

template <typename Record>
Record record_of(std::string_view text) {
  return nlohmann::json::parse(text).get<Record>();
}

class table_writes {
 public:
  // The tables exist (create_schema).
  explicit table_writes(connection db);
  connection& db() { return db_; }

  // Accounts already in the database keep what it holds.
  void add_user(const user_record& user);
  // What the change sets changed, in their order: pending orders put, or
  // gone to history, positions put or removed, deals added; then each
  // account's last balance and flags among them, the counters and the
  // number of the last set. Every set carries these as they stood after
  // it, so a commit of many sets writes each once.
  void apply(const std::vector<std::shared_ptr<change_set>>& sets);
  void put_order(const order_record& order);
  void add_history_order(const order_record& order);
  void put_position(const position_record& position);
  void add_deal(const deal_record& deal);
  void put_flags(std::uint64_t login, const margin_flags& flags);
  void set_meta(const char* key, std::int64_t value);
  // A write of its own that changes nothing else: it tells whether commits
  // reach the disk again after a failure, and the count of those times is
  // kept.
  void count_recovery();
  std::uint64_t last_seq();

 private:
  connection db_;
  statement add_user_;
  statement set_balance_;
  statement put_order_;
  statement remove_order_;
  statement add_history_order_;
  statement put_position_;
  statement remove_position_;
  statement add_deal_;
  statement put_flags_;
  statement set_meta_;
  statement count_recovery_;
  statement last_seq_;
};

}  // namespace sim
