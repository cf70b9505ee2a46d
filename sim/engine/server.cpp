/*
 * Runs the simulated trade server. The world configuration and the recovered state are loaded
 * first. Then the price feed, the dealing desk and a housekeeping thread drive the exchange,
 * always under mutex_. Every operation that changes the books queues its events in
 * operation_events_ and ends with commit(). commit() journals the resulting change set and posts
 * the events to the notifications, which wait for that journal record to become durable before
 * delivering. The housekeeping thread also runs rollovers and folds the journaled sets into
 * periodic snapshots of saved_.
 */
#include "engine/server.h"

#include "engine/clock.h"
#include "engine/control_commands.h"
#include "engine/persistence.h"
#include "engine/world_file.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>

namespace sim {

namespace {

// "host:port" with a port from 1 to 65535.
bool valid_address(const std::string& address) {
  // rfind takes the last colon, so "a:b:443" yields port 443. An empty host (":443") and an empty
  // port ("host:") are rejected before parsing.
  const auto colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) return false;
  unsigned port = 0;
  const char* first = address.data() + colon + 1;
  const char* last = address.data() + address.size();
  // from_chars rejects a sign or a non-digit, and end == last rejects trailing text such as
  // "443x". "0" and "70000" both parse but fail the range check.
  auto [end, error] = std::from_chars(first, last, port);
  return error == std::errc() && end == last && port >= 1 && port <= 65535;
}

// Key may differ from ticket_t as long as map::find accepts it. The result is a copy, so it stays
// valid after the caller's lock is released.
template <typename Record, typename Key>
std::optional<Record> find_in(const std::map<ticket_t, Record>& records, Key ticket) {
  auto it = records.find(ticket);
  if (it == records.end()) return std::nullopt;
  return it->second;
}

// The saved state with the journal replayed over it. The replayed records
// are then written into a new snapshot and their files removed, so a torn
// tail is gone before the first new record is appended; a crash before the
// removal only leaves records the snapshot already includes.
trading_state recover_state(const std::filesystem::path& folder, const world& config) {
  // A folder without a snapshot starts from an empty trading_state. try_emplace keeps any saved
  // user unchanged, even if the world file now lists that login with other values.
  trading_state state = load_state(folder).value_or(trading_state{});
  // Accounts of the world that the saved state does not know yet start fresh.
  for (const user_record& user : config.accounts) state.users.try_emplace(user.login, user);
  if (!journal_present(folder)) return state;
  // Replay starts from the snapshot's journal_seq, and each change_set goes through the same
  // apply() that save_changes uses for saved_.
  replay_journal(folder, state.journal_seq, [&](const change_set& set) { apply(set, state); });
  write_state(folder, serialize_state(state));
  // UINT64_MAX removes every journal file. This is done only after write_state has returned
  // without throwing.
  remove_journal_through(folder, UINT64_MAX);
  return state;
}

}  // namespace

// Member initializers run in declaration order. state_ needs world_; journaled_rollover_msc_,
// saved_ and journal_ all start from the recovered state_; exchange_ reports its events into
// operation_events_, which commit() drains.
server::server(const std::filesystem::path& data_folder, notifications::receiver receiver, results told)
    : folder_(data_folder),
      world_(load_world(data_folder)),
      told_(told),
      notifications_(std::move(receiver), [this](std::uint64_t journal_seq) { journal_->wait_durable(journal_seq); }),
      state_(recover_state(data_folder, world_)),
      journaled_rollover_msc_(state_.last_rollover_msc),
      saved_(state_),
      journal_(std::make_unique<journal>(data_folder, state_.journal_seq, world_.journal_sync)),
      exchange_(world_, state_, [this](event item) { operation_events_.push_back(std::move(item)); }),
      bars_(world_.symbols, now_msc() / 1000, world_.bar_history_days) {
  // Every symbol's synthetic starting price is computed from the same start second.
  const std::int64_t start = now_msc() / 1000;
  feed_ = std::make_unique<price_feed>(
      world_.symbols, world_.seed, [start](const symbol_config& symbol) { return synthetic_price(symbol, start); },
      [this](const tick_record& tick) { on_tick(tick); });
  desk_ = std::make_unique<dealing_desk>(
      world_.execution_delay_ms,
      [this](trade_request& request, std::optional<MTAPIRES> forced_code) { process(request, forced_code); });
  housekeeper_ = std::thread([this] { housekeeping(); });
  // The feed is paused before start(), so a paused world never emits a tick. The control port is
  // written to the file only after the endpoint is listening, and it may be an ephemeral one.
  if (world_.feed_paused) feed_->pause("", true);
  feed_->start();
  if (world_.control.enabled) {
    control_ = std::make_unique<control_server>(
        world_.control.port, [this](const std::string& line) { return run_control_command(*this, line); });
    write_file_safely(folder_ / "control.port", std::to_string(control_->port()) + "\n");
  }
}

server::~server() {
  // Teardown runs in this order so that nothing can produce new work while it happens. Control
  // commands stop first, then ticks, then dealing, then the housekeeping thread. Only after that
  // are the journal closed and a final snapshot written.
  if (control_) {
    control_.reset();
    std::error_code ignored;
    std::filesystem::remove(folder_ / "control.port", ignored);
  }
  feed_->stop();
  desk_.reset();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_housekeeping_.notify_all();
  housekeeper_.join();
  // Everything journaled reaches the disk, then the last snapshot takes it in.
  journal_->close();
  {
    std::unique_lock lock(mutex_);
    save_changes(lock);
  }
  // Nothing may call back into this server once its members start going.
  notifications_.stop();
}

MTAPIRES server::connect(const std::string& address, std::uint64_t login, const std::string& password,
                         std::uint32_t timeout_ms) {
  if (!valid_address(address)) return MT_RET_ERR_PARAMS;
  // When the configured delay exceeds the caller's timeout, the call costs the full timeout. A 500
  // ms delay with a 200 ms timeout sleeps 200 ms and returns MT_RET_ERR_TIMEOUT.
  if (world_.connect_delay_ms > timeout_ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    return MT_RET_ERR_TIMEOUT;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(world_.connect_delay_ms));
  const MTAPIRES code = check_credentials(login, password);
  if (code == MT_RET_OK) restore_connection();
  return code;
}

MTAPIRES server::check_credentials(std::uint64_t login, const std::string& password) const {
  // The login is checked before the password, so a wrong login never reports a password error.
  if (login != world_.manager_login) return MT_RET_AUTH_ACCOUNT_INVALID;
  if (password != world_.manager_password) return 3006;  // invalid account password
  return MT_RET_OK;
}

void server::disconnect() {
  // exchange makes a repeated disconnect a no-op, and only the first one posts the disconnected
  // event. restore_connection below mirrors this for connected.
  if (!connected_.exchange(false)) return;
  notifications_.close_with({event_kind::disconnected, {}});
  notifications_.flush();
}

bool server::connected() const { return connected_; }

void server::restore_connection() {
  if (connected_.exchange(true)) return;
  notifications_.open();
  notifications_.post({event_kind::connected, {}});
}

bool server::on_notification_thread() const { return notifications_.on_dispatcher_thread(); }

std::optional<user_record> server::user(std::uint64_t login) const {
  std::lock_guard lock(mutex_);
  auto it = state_.users.find(login);
  if (it == state_.users.end()) return std::nullopt;
  return it->second;
}

std::optional<account_state> server::account(std::uint64_t login) const {
  std::lock_guard lock(mutex_);
  return exchange_.account(login);
}

const group_config* server::group(const std::string& name) const { return world_.find_group(name); }

const std::vector<symbol_config>& server::symbols() const { return world_.symbols; }

std::optional<symbol_config> server::symbol_for_group(const std::string& symbol, const std::string& group) const {
  return world_.symbol_for_group(symbol, group);
}

std::vector<order_record> server::orders_of(std::uint64_t login) const {
  std::lock_guard lock(mutex_);
  return exchange_.pending_orders(login);
}

std::optional<order_record> server::order(ticket_t ticket) const {
  std::lock_guard lock(mutex_);
  return find_in(state_.orders, ticket);
}

std::vector<position_record> server::positions_of(std::uint64_t login) const {
  std::lock_guard lock(mutex_);
  return exchange_.open_positions(login);
}

std::optional<position_record> server::position(ticket_t ticket) const {
  std::lock_guard lock(mutex_);
  return find_in(state_.positions, ticket);
}

std::optional<tick_record> server::last_tick(const std::string& symbol, const std::string& group) const {
  // Visibility is checked from world_ before taking the lock, so a hidden symbol never waits on
  // mutex_.
  if (!world_.visible_to(symbol, group)) return std::nullopt;
  std::lock_guard lock(mutex_);
  const auto market = exchange_.price(symbol, group);
  if (!market) return std::nullopt;
  return tick_record{symbol, market->bid, market->ask, market->time_msc};
}

std::vector<bar_record> server::bars(const std::string& symbol, std::int64_t from, std::int64_t to) const {
  // A month of synthetic history is tens of thousands of bars; it is built
  // without the lock, so a long chart holds up neither dealing nor prices.
  std::vector<bar_record> found = bars_.history_bars(symbol, from, to);
  std::lock_guard lock(mutex_);
  bars_.append_live_bars(symbol, from, to, found);
  return found;
}

std::vector<order_record> server::history_orders(std::uint64_t login, std::int64_t from, std::int64_t to,
                                                 std::uint32_t offset, std::uint32_t total) const {
  std::lock_guard lock(mutex_);
  return exchange_.history_orders(login, from, to, offset, total);
}

std::vector<deal_record> server::history_deals(std::uint64_t login, std::int64_t from, std::int64_t to,
                                               std::uint32_t offset, std::uint32_t total) const {
  std::lock_guard lock(mutex_);
  return exchange_.history_deals(login, from, to, offset, total);
}

std::optional<std::uint32_t> server::send(const trade_request& request) { return desk_->submit(request); }

// The flush after the desk finishes lets the results of the finished requests reach the receiver
// before the call returns.
void server::finish_dealing(std::chrono::milliseconds bound) {
  desk_->finish(bound);
  notifications_.flush();
}

MTAPIRES server::balance_operation(std::uint64_t login, double amount, const std::string& comment) {
  std::lock_guard lock(mutex_);
  // commit() runs under the same lock, so the balance change is appended to the journal before the
  // code is returned.
  const MTAPIRES code = exchange_.balance_operation(login, amount, comment, now_msc());
  commit();
  return code;
}

void server::force_rollover() {
  std::lock_guard lock(mutex_);
  exchange_.rollover(now_msc(), true);
  commit();
}

void server::on_tick(const tick_record& tick) {
  std::lock_guard lock(mutex_);
  // The tick event is queued before exchange_.on_tick runs. Its notification therefore precedes
  // the events that the tick triggers through the exchange callback.
  bars_.add_tick(tick);
  operation_events_.push_back({event_kind::tick, tick});
  exchange_.on_tick(tick);
  commit();
}

void server::process(trade_request& request, std::optional<MTAPIRES> forced_code) {
  std::lock_guard lock(mutex_);
  // A forced code skips execution entirely, but the request is still reported as done and
  // committed like any other.
  if (forced_code)
    request.result_retcode = *forced_code;
  else
    exchange_.execute(request, now_msc());
  operation_events_.push_back({event_kind::request_done, request});
  commit();
}

void server::commit() {
  auto set = std::make_shared<change_set>(changes_of(operation_events_, state_));
  std::uint64_t seq = 0;
  // Nothing is journaled when the events changed nothing and the rollover time has not moved. seq
  // then stays 0 for these posts.
  if (!set->changes.empty() || !set->flags.empty() || set->last_rollover_msc != journaled_rollover_msc_) {
    journaled_rollover_msc_ = set->last_rollover_msc;
    seq = journal_->append(set);
    unsaved_.push_back(std::move(set));
  }
  for (event& item : operation_events_) {
    // The always flag is set only for request_done events, and only when the server was built with
    // results::always.
    const bool always = told_ == results::always && item.kind == event_kind::request_done;
    notifications_.post(std::move(item), seq, always);
  }
  operation_events_.clear();
}

void server::housekeeping() {
  // The period is the smaller of a quarter swap period and the save interval, clamped to 10–1000
  // ms. For example, swap 60000 ms and save 5000 ms give min(15000, 5000), which clamps to 1000
  // ms.
  const auto period = std::chrono::milliseconds(
      std::clamp<std::int64_t>(std::min<std::int64_t>(world_.swap_period_ms / 4, world_.save_interval_ms), 10, 1000));
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    stop_housekeeping_.wait_for(lock, period);
    // Checked again after waking, because the destructor's notify_all is what ends the wait.
    if (stopping_) break;
    exchange_.rollover(now_msc());
    commit();
    if (now_msc() >= next_save_msc_) save_changes(lock);
  }
}

void server::save_changes(std::unique_lock<std::mutex>& lock) {
  // Must be called with lock held, and returns with it held again. Between those points it
  // releases the lock for the slow snapshot work.
  if (unsaved_.empty()) return;
  std::vector<std::shared_ptr<change_set>> sets;
  sets.swap(unsaved_);
  // Later records go to a new file, so the files up to here hold only what
  // this snapshot takes in and can go once it is safely written.
  journal_->rotate();
  // Trading continues while the snapshot is written. Sets committed in the meantime land in
  // unsaved_ and in the rotated journal file.
  lock.unlock();
  const std::int64_t start = now_msc();
  for (const auto& set : sets) apply(*set, saved_);
  try {
    write_state(folder_, serialize_state(saved_));
    remove_journal_through(folder_, saved_.journal_seq);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "simulator: %s\n", error.what());
  }
  // Snapshots take at most about a tenth of the time, however large the
  // state grows; the journal keeps everything safe in between.
  next_save_msc_ = now_msc() + 9 * (now_msc() - start);
  lock.lock();
}

}  // namespace sim
