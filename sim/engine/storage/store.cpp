#include "engine/storage/store.h"

#include "engine/storage/store_import.h"
#include "engine/storage/store_reader.h"
#include "engine/storage/store_writer.h"

namespace sim {

namespace {

// The database of the folder, ready for use: imported from the earlier
// files or created when it is not there, with the world's new accounts.
std::filesystem::path prepare_database(const std::filesystem::path& folder, const world& config, bool sync) {
  const auto file = folder / "trade.db";
  import_earlier_format(folder, file, config.accounts);
  connection db = open_for_writing(file, sync);
  create_schema(db);
  table_writes tables(std::move(db));
  transaction(tables.db(), true, [&] {
    for (const user_record& user : config.accounts) tables.add_user(user);
  });
  return file;
}

}  // namespace

struct store::impl {
  impl(const std::filesystem::path& folder, const world& config, bool sync)
      : engine_reader(prepare_database(folder, config, sync)),
        history_reader(engine_reader.file()),
        writer(engine_reader.file(), sync, {&engine_reader, &history_reader}) {}

  // The engine reads under its lock (an owner's look-up, the reload), so
  // with a connection of its own: a long history read on the other never
  // holds up dealing, prices and live reads of every account.
  store_reader engine_reader;
  store_reader history_reader;
  store_writer writer;  // after the readers, which it closes after a failure
};

store::store(const std::filesystem::path& folder, const world& config, bool sync)
    : impl_(std::make_unique<impl>(folder, config, sync)) {}

store::~store() = default;

trading_state store::load_live() const { return impl_->engine_reader.load_live(); }

std::uint64_t store::append(std::shared_ptr<change_set> set) { return impl_->writer.append(std::move(set)); }

commit_outcome store::wait_committed(std::uint64_t seq) { return impl_->writer.wait_committed(seq); }

std::optional<commit_outcome> store::wait_committed(std::uint64_t seq, std::chrono::milliseconds bound) {
  return impl_->writer.wait_committed(seq, bound);
}

void store::on_failure(std::function<void()> handler) { impl_->writer.on_failure(std::move(handler)); }

void store::resume() { impl_->writer.resume(); }

bool store::failing() const { return impl_->writer.failing(); }

std::uint64_t store::last_appended() const { return impl_->writer.last_appended(); }

bool store::backlogged() const { return impl_->writer.backlogged(backlog_age, backlog_sets); }

bool store::probe() { return impl_->writer.probe(); }

void store::checkpoint() { impl_->writer.checkpoint(); }

std::vector<order_record> store::history_orders(std::uint64_t login, std::int64_t from, std::int64_t to,
                                                std::uint32_t offset, std::uint32_t total) const {
  return impl_->history_reader.history_orders(login, from, to, offset, total);
}

std::vector<deal_record> store::history_deals(std::uint64_t login, std::int64_t from, std::int64_t to,
                                              std::uint32_t offset, std::uint32_t total) const {
  return impl_->history_reader.history_deals(login, from, to, offset, total);
}

std::optional<std::uint64_t> store::position_owner(ticket_t position) const {
  // Looked for among the sets not committed yet before the database: a set
  // that commits in between is then found in one or the other. The entry
  // deal in the database is the older when both have one.
  const auto unsettled = impl_->writer.unsettled_owner(position);
  const auto committed = impl_->engine_reader.position_owner(position);
  return committed ? committed : unsettled;
}

void store::close() { impl_->writer.close(); }

}  // namespace sim
