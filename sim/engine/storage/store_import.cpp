#include "engine/storage/store_import.h"

#include "engine/storage/earlier_format.h"
#include "engine/storage/store_tables.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

constexpr const char* imported_suffix = ".imported";

// A rename lives in the folder: it survives a crash once the folder is
// flushed.
void flush_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    const std::string reason = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot flush " + folder.string() + ": " + reason);
  }
  ::close(fd);
}

earlier_state recover_earlier_state(const std::filesystem::path& folder, const std::vector<user_record>& accounts) {
  earlier_state state = load_state(folder).value_or(earlier_state{});
  // The journal may change the balance of an account the snapshot did not
  // know yet, so the world's accounts are there before it is applied.
  for (const user_record& user : accounts) state.live.users.try_emplace(user.login, user);
  replay_journal(folder, state.journal_seq, [&](const change_set& set) { apply(set, state); });
  return state;
}

void write_everything(table_writes& tables, const earlier_state& state) {
  const trading_state& live = state.live;
  for (const auto& [login, user] : live.users) tables.add_user(user);
  for (const auto& [ticket, order] : live.orders) tables.put_order(order);
  for (const auto& [ticket, position] : live.positions) tables.put_position(position);
  for (const auto& [login, flags] : live.flags) tables.put_flags(login, flags);
  for (const order_record& order : state.history_orders) tables.add_history_order(order);
  for (const deal_record& deal : state.deals) tables.add_deal(deal);
  tables.set_meta(meta_key::next_order, static_cast<std::int64_t>(live.next_order));
  tables.set_meta(meta_key::next_deal, static_cast<std::int64_t>(live.next_deal));
  tables.set_meta(meta_key::last_rollover_msc, live.last_rollover_msc);
  // Numbering goes on after the journal's last record.
  tables.set_meta(meta_key::last_seq, static_cast<std::int64_t>(state.journal_seq));
}

void build_database(const std::filesystem::path& file, const earlier_state& state) {
  // Whatever an interrupted import left here is incomplete by definition.
  std::filesystem::remove(file);
  connection db(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // No rollback journal: a file that fails halfway is never used, and the
  // commit's sync puts the complete one on the disk before the rename.
  db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=FULL");
  create_schema(db);
  table_writes tables(std::move(db));
  transaction(tables.db(), true, [&] { write_everything(tables, state); });
}

void rename_imported(const std::filesystem::path& file) {
  std::filesystem::rename(file, std::filesystem::path(file).concat(imported_suffix));
}

}  // namespace

void import_earlier_format(const std::filesystem::path& folder, const std::filesystem::path& database,
                           const std::vector<user_record>& accounts) {
  if (std::filesystem::exists(database)) return;
  const auto files = earlier_files(folder);
  if (files.empty()) return;

  const auto building = std::filesystem::path(database).concat(".import");
  build_database(building, recover_earlier_state(folder, accounts));
  // The earlier state was all in memory, history included; the allocator
  // keeps what it freed unless asked to give it back.
  malloc_trim(0);
  std::filesystem::rename(building, database);
  flush_folder(folder);
  // Kept, under names nothing reads any more.
  for (const auto& file : files) rename_imported(file);
  flush_folder(folder);
}

}  // namespace sim
