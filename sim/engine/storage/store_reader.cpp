#include "engine/storage/store_reader.h"

#include "engine/storage/store_tables.h"

#include <limits>
#include <map>
#include <string>

namespace sim {

namespace {

// The milliseconds whose whole seconds (truncated, as the paging has always
// counted them) can lie in [from, to]: a range the index finds, a little
// wider than the exact test that the query makes as well.
std::int64_t earliest_msc(std::int64_t from) {
  constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
  return from <= least / 1000 ? least : from * 1000 - 999;
}

std::int64_t latest_msc(std::int64_t to) {
  constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
  return to >= most / 1000 ? most : to * 1000 + 999;
}

// A page of history of one kind (store_tables.h): the login's rows in the
// time range, in the order they were added. The rows of the page are found
// in the login index alone (it holds the kind and the id too) and only they
// are read whole: a small page of a long history costs no more than its ids.
std::string page_query(int kind) {
  return "SELECT record FROM history WHERE id IN (SELECT id FROM history"
         " WHERE login = ?1 AND time_msc BETWEEN ?2 AND ?3 AND kind = " +
         std::to_string(kind) + " AND time_msc / 1000 BETWEEN ?4 AND ?5 ORDER BY id LIMIT ?6 OFFSET ?7) ORDER BY id";
}

template <typename Record>
std::vector<Record> page(statement& query, std::uint64_t login, std::int64_t from, std::int64_t to,
                         std::uint32_t offset, std::uint32_t total) {
  const std::int64_t limit = total == 0 ? -1 : std::int64_t{total};
  query.bind(login, earliest_msc(from), latest_msc(to), from, to, limit, offset);
  std::vector<Record> records;
  while (query.step()) records.push_back(record_of<Record>(query.text(0)));
  return records;
}

}  // namespace

struct store_reader::statements {
  explicit statements(const std::filesystem::path& file)
      : db(file, SQLITE_OPEN_READONLY),
        users(db, "SELECT balance, record FROM users"),
        orders(db, "SELECT record FROM orders"),
        positions(db, "SELECT record FROM positions"),
        flags(db, "SELECT login, margin_call, stop_out FROM flags"),
        meta(db, "SELECT key, value FROM meta"),
        history_orders(db, page_query(history_kind::order).c_str()),
        history_deals(db, page_query(history_kind::deal).c_str()),
        owner(db, "SELECT login FROM history WHERE kind = 1 AND position_id = ?1 AND entry = ?2 ORDER BY id LIMIT 1") {}

  connection db;
  statement users;
  statement orders;
  statement positions;
  statement flags;
  statement meta;
  statement history_orders;
  statement history_deals;
  statement owner;
};

store_reader::store_reader(std::filesystem::path file) : file_(std::move(file)) {}

store_reader::~store_reader() = default;

store_reader::statements& store_reader::open() {
  if (!open_) open_ = std::make_unique<statements>(file_);
  return *open_;
}

template <typename Read>
auto store_reader::reading(Read&& read) {
  std::lock_guard lock(mutex_);
  try {
    return read(open());
  } catch (...) {
    // After an error (an I/O error above all) SQLite's advice is a new
    // connection: the next read opens one.
    open_.reset();
    throw;
  }
}

trading_state store_reader::load_live() {
  return reading([](statements& read) {
    trading_state state;
    std::map<std::string, std::int64_t> meta;
    transaction(read.db, false, [&] {
      while (read.users.step()) {
        auto user = record_of<user_record>(read.users.text(1));
        user.balance = read.users.real(0);
        state.users[user.login] = user;
      }
      while (read.orders.step()) {
        auto order = record_of<order_record>(read.orders.text(0));
        state.orders[order.ticket] = order;
      }
      while (read.positions.step()) {
        auto position = record_of<position_record>(read.positions.text(0));
        state.positions[position.ticket] = position;
      }
      while (read.flags.step())
        state.flags[static_cast<std::uint64_t>(read.flags.integer(0))] = {read.flags.integer(1) != 0,
                                                                          read.flags.integer(2) != 0};
      while (read.meta.step()) meta[std::string(read.meta.text(0))] = read.meta.integer(1);
    });
    state.next_order = static_cast<ticket_t>(meta.at(meta_key::next_order));
    state.next_deal = static_cast<ticket_t>(meta.at(meta_key::next_deal));
    state.last_rollover_msc = meta.at(meta_key::last_rollover_msc);
    return state;
  });
}

std::vector<order_record> store_reader::history_orders(std::uint64_t login, std::int64_t from, std::int64_t to,
                                                       std::uint32_t offset, std::uint32_t total) {
  return reading(
      [&](statements& read) { return page<order_record>(read.history_orders, login, from, to, offset, total); });
}

std::vector<deal_record> store_reader::history_deals(std::uint64_t login, std::int64_t from, std::int64_t to,
                                                     std::uint32_t offset, std::uint32_t total) {
  return reading(
      [&](statements& read) { return page<deal_record>(read.history_deals, login, from, to, offset, total); });
}

std::optional<std::uint64_t> store_reader::position_owner(ticket_t position) {
  return reading([&](statements& read) {
    std::optional<std::uint64_t> login;
    read.owner.bind(position, MT_DEAL_ENTRY_IN);
    while (read.owner.step()) login = static_cast<std::uint64_t>(read.owner.integer(0));
    return login;
  });
}

void store_reader::closed_during(const std::function<void()>& work) {
  std::lock_guard lock(mutex_);
  open_.reset();
  work();
}

}  // namespace sim
