#include "engine/server/server.h"

#include "engine/market/clock.h"
#include "engine/server/control_commands.h"
#include "engine/server/safe_file.h"
#include "engine/world/world_file.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>

namespace sim {

namespace {

// "host:port" with a port from 1 to 65535.
bool valid_address(const std::string& address) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) return false;
  unsigned port = 0;
  const char* first = address.data() + colon + 1;
  const char* last = address.data() + address.size();
  auto [end, error] = std::from_chars(first, last, port);
  return error == std::errc() && end == last && port >= 1 && port <= 65535;
}

template <typename Record, typename Key>
std::optional<Record> find_in(const std::map<ticket_t, Record>& records, Key ticket) {
  auto it = records.find(ticket);
  if (it == records.end()) return std::nullopt;
  return it->second;
}

// The accounts whose kept books the events changed; a tick's price moves
// are not kept when `moves` skips them.
std::vector<std::uint64_t> logins_changed(const std::vector<event>& events, price_moves moves) {
  std::vector<std::uint64_t> logins;
  for (const event& item : events) {
    if (item.kind == event_kind::position_update && moves == price_moves::skipped) continue;
    if (const auto* order = std::get_if<order_record>(&item.payload))
      logins.push_back(order->login);
    else if (const auto* position = std::get_if<position_record>(&item.payload))
      logins.push_back(position->login);
    else if (const auto* deal = std::get_if<deal_record>(&item.payload))
      logins.push_back(deal->login);
    else if (const auto* account = std::get_if<account_event>(&item.payload))
      logins.push_back(account->user.login);
  }
  return logins;
}

}  // namespace

server::server(const std::filesystem::path& data_folder, notifications::receiver receiver, results told)
    : folder_(data_folder),
      world_(load_world(data_folder)),
      told_(told),
      store_(std::make_unique<store>(data_folder, world_, world_.journal_sync)),
      notifications_(
          std::move(receiver), [this](std::uint64_t seq) { return store_->wait_committed(seq); }, told_unwritten),
      state_(store_->load_live()),
      stored_rollover_msc_(state_.last_rollover_msc),
      exchange_(
          world_, state_, [this](event item) { operation_events_.push_back(std::move(item)); },
          [this](ticket_t position) { return store_->position_owner(position); }),
      bars_(world_.symbols, now_msc() / 1000, world_.bar_history_days) {
  store_->on_failure([this] { on_write_failure(); });
  try {
    start();
  } catch (...) {
    // The threads started so far stop before the members they use go.
    shut_down();
    throw;
  }
}

void server::start() {
  const std::int64_t since = now_msc() / 1000;
  feed_ = std::make_unique<price_feed>(
      world_.symbols, world_.seed, [since](const symbol_config& symbol) { return synthetic_price(symbol, since); },
      [this](const tick_record& tick) { on_tick(tick); });
  desk_ = std::make_unique<dealing_desk>(
      world_.execution_delay_ms,
      [this](trade_request& request, std::optional<MTAPIRES> forced_code) { process(request, forced_code); });
  housekeeper_ = std::thread([this] { housekeeping(); });
  if (world_.feed_paused) feed_->pause("", true);
  feed_->start();
  if (world_.control.enabled) {
    control_ = std::make_unique<control_server>(
        world_.control.port, [this](const std::string& line) { return run_control_command(*this, line); });
    write_file_safely(folder_ / "control.port", std::to_string(control_->port()) + "\n");
  }
}

server::~server() { shut_down(); }

void server::shut_down() {
  if (control_) {
    control_.reset();
    std::error_code ignored;
    std::filesystem::remove(folder_ / "control.port", ignored);
  }
  if (feed_) feed_->stop();
  desk_.reset();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_housekeeping_.notify_all();
  if (housekeeper_.joinable()) housekeeper_.join();
  // Everything queued is committed before the results waiting for it go.
  store_->close();
  // Nothing may call back into this server once its members start going.
  notifications_.stop();
}

MTAPIRES server::connect(const std::string& address, std::uint64_t login, const std::string& password,
                         std::uint32_t timeout_ms) {
  if (!valid_address(address)) return MT_RET_ERR_PARAMS;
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
  if (login != world_.manager_login) return MT_RET_AUTH_ACCOUNT_INVALID;
  if (password != world_.manager_password) return 3006;  // invalid account password
  return MT_RET_OK;
}

void server::disconnect() {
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

template <typename Read>
auto server::settled(Read&& read, std::chrono::milliseconds wait) const {
  // Waited for in slices: a reload after a failure empties last_set_of_,
  // and the state read again is then the database's, also when the
  // failed commit's outcome stays unknown (a failed sync).
  constexpr std::chrono::milliseconds slice{50};
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    std::unique_lock lock(mutex_);
    auto [value, seq] = read();
    lock.unlock();
    if (seq == 0) return std::move(value);
    // Behind a sync that hangs, the wait would last its whole bound: say so
    // at once, for a caller (a gateway's I/O thread) may serve many others.
    if (store_->backlogged()) throw not_settled();
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A failed set is told once the engine has undone it: read again then.
    const auto outcome = store_->wait_committed(seq, std::clamp(left, std::chrono::milliseconds(0), slice));
    if (outcome && *outcome != commit_outcome::failed) return std::move(value);
    if (std::chrono::steady_clock::now() >= deadline) throw not_settled();
  }
}

std::uint64_t server::last_set_of(std::uint64_t login) const {
  auto it = last_set_of_.find(login);
  return it == last_set_of_.end() ? 0 : it->second;
}

std::optional<user_record> server::user(std::uint64_t login, std::chrono::milliseconds wait) const {
  return settled(
      [&] {
        auto it = state_.users.find(login);
        return std::pair(it == state_.users.end() ? std::nullopt : std::optional(it->second), last_set_of(login));
      },
      wait);
}

std::optional<account_state> server::account(std::uint64_t login, std::chrono::milliseconds wait) const {
  return settled([&] { return std::pair(exchange_.account(login), last_set_of(login)); }, wait);
}

const group_config* server::group(const std::string& name) const { return world_.find_group(name); }

const std::vector<symbol_config>& server::symbols() const { return world_.symbols; }

std::optional<symbol_config> server::symbol_for_group(const std::string& symbol, const std::string& group) const {
  return world_.symbol_for_group(symbol, group);
}

std::vector<order_record> server::orders_of(std::uint64_t login, std::chrono::milliseconds wait) const {
  return settled([&] { return std::pair(exchange_.pending_orders(login), last_set_of(login)); }, wait);
}

std::optional<order_record> server::order(ticket_t ticket, std::chrono::milliseconds wait) const {
  return settled(
      [&] {
        auto found = find_in(state_.orders, ticket);
        // An order not found may be one whose removal is not committed yet.
        return std::pair(found, found ? last_set_of(found->login) : last_set_);
      },
      wait);
}

std::vector<position_record> server::positions_of(std::uint64_t login, std::chrono::milliseconds wait) const {
  return settled([&] { return std::pair(exchange_.open_positions(login), last_set_of(login)); }, wait);
}

std::optional<position_record> server::position(ticket_t ticket, std::chrono::milliseconds wait) const {
  return settled(
      [&] {
        auto found = exchange_.position(ticket);
        return std::pair(found, found ? last_set_of(found->login) : last_set_);
      },
      wait);
}

std::optional<tick_record> server::last_tick(const std::string& symbol, const std::string& group) const {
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

// History comes from the database, without the engine's lock. A read sees
// every change made before it, as the rest of the state does: it waits for
// what is queued to be committed (one commit at most). While commits fail,
// or hang beyond the backlog's age, it reads what the database has.
void server::await_history() const {
  if (const std::uint64_t last = store_->last_appended(); last != 0 && !store_->failing())
    store_->wait_committed(last, store::backlog_age);
}

std::vector<order_record> server::history_orders(std::uint64_t login, std::int64_t from, std::int64_t to,
                                                 std::uint32_t offset, std::uint32_t total) const {
  await_history();
  return store_->history_orders(login, from, to, offset, total);
}

std::vector<deal_record> server::history_deals(std::uint64_t login, std::int64_t from, std::int64_t to,
                                               std::uint32_t offset, std::uint32_t total) const {
  await_history();
  return store_->history_deals(login, from, to, offset, total);
}

server::send_answer server::send(const trade_request& request) {
  // While writing fails, requests are taken and answered unwritten_code
  // without touching the disk; while it hangs, taking them would only
  // lengthen the line behind the stuck commit.
  if (!halted_ && store_->backlogged()) return {0, busy_code};
  const auto id = desk_->submit(request);
  if (!id) return {0, MT_RET_ERR_CONNECTION};
  return {*id, MT_RET_OK};
}

void server::finish_dealing(std::chrono::milliseconds bound) {
  desk_->finish(bound);
  notifications_.flush();
}

MTAPIRES server::balance_operation(std::uint64_t login, double amount, const std::string& comment) {
  if (halted_) return unwritten_code;
  std::unique_lock lock(mutex_);
  const MTAPIRES code = exchange_.balance_operation(login, amount, comment, now_msc());
  const std::uint64_t seq = commit();
  lock.unlock();
  return committed_code(code, seq);
}

MTAPIRES server::force_rollover() {
  std::unique_lock lock(mutex_);
  exchange_.rollover(now_msc(), true);
  const std::uint64_t seq = commit();
  lock.unlock();
  return committed_code(MT_RET_OK, seq);
}

MTAPIRES server::committed_code(MTAPIRES code, std::uint64_t seq) {
  if (seq == 0) return code;
  // Bounded: while commits fail, the outcome may wait for the disk, and the
  // control interface must still answer and stop.
  const auto outcome = store_->wait_committed(seq, control_commit_bound);
  return outcome == commit_outcome::committed ? code : unwritten_code;
}

void server::on_tick(const tick_record& tick) {
  std::lock_guard lock(mutex_);
  bars_.add_tick(tick);
  // While the disk is behind, a price moves for the readers only: what it
  // would trigger, and the notice of the tick itself, would wait in line
  // behind the stuck commit, one more for every tick as long as it hangs.
  if (store_->backlogged()) {
    state_.last_ticks[tick.symbol] = tick;
    return;
  }
  operation_events_.push_back({event_kind::tick, tick});
  // While nothing can be written, prices move for the readers, but nothing
  // they would trigger (stops, pending orders, stop outs) is carried out.
  if (halted_)
    state_.last_ticks[tick.symbol] = tick;
  else
    exchange_.on_tick(tick);
  // What the tick closed, opened or flagged is kept; the prices it moved
  // are not (a restart shows a position's last kept profit until the next
  // price of its symbol).
  commit(price_moves::skipped);
}

void server::process(trade_request& request, std::optional<MTAPIRES> forced_code) {
  std::lock_guard lock(mutex_);
  if (halted_) forced_code = unwritten_code;
  if (forced_code)
    request.result_retcode = *forced_code;
  else
    exchange_.execute(request, now_msc());
  operation_events_.push_back({event_kind::request_done, request});
  commit();
}

std::uint64_t server::commit(price_moves moves) {
  auto set = std::make_shared<change_set>(changes_of(operation_events_, state_, moves));
  std::uint64_t seq = 0;
  if (!set->changes.empty() || !set->flags.empty() || set->last_rollover_msc != stored_rollover_msc_) {
    stored_rollover_msc_ = set->last_rollover_msc;
    seq = store_->append(std::move(set));
    last_set_ = seq;
    for (std::uint64_t login : logins_changed(operation_events_, moves)) last_set_of_[login] = seq;
  }
  for (event& item : operation_events_) {
    const bool always = told_ == results::always && item.kind == event_kind::request_done;
    notifications_.post(std::move(item), seq, always);
  }
  operation_events_.clear();
  return seq;
}

void server::housekeeping() {
  const auto period = std::chrono::milliseconds(std::clamp<std::int64_t>(world_.swap_period_ms / 4, 10, 1000));
  // Checkpoints come more often than the rest of the round: each copies
  // what the log gained since the last one, and the sync of trade.db that
  // ends it holds up the commits' syncs for as long as it writes.
  const auto checkpoint_period = std::min(period, std::chrono::milliseconds(100));
  auto next_round = std::chrono::steady_clock::now() + period;
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    stop_housekeeping_.wait_for(lock, checkpoint_period);
    if (stopping_) break;
    const auto now = std::chrono::steady_clock::now();
    const bool round_due = now >= next_round;
    if (round_due) next_round = now + period;
    if (halted_) {
      if (!round_due) continue;
      if (!reloaded_) reloaded_ = reload();
      // Without the lock: a probe waits for the disk.
      lock.unlock();
      const bool writing = store_->probe();
      lock.lock();
      if (writing) {
        halted_ = false;
        std::fprintf(stderr, "simulator: the database takes changes again; trading resumes\n");
      }
      continue;
    }
    if (round_due) {
      exchange_.rollover(now_msc());
      commit();
    }
    lock.unlock();
    store_->checkpoint();
    lock.lock();
  }
}

void server::on_write_failure() {
  halted_ = true;
  std::fprintf(stderr, "simulator: a change could not be written to the database; trades fail with %d until it can\n",
               unwritten_code);
  std::lock_guard lock(mutex_);
  reloaded_ = reload();
}

bool server::reload() {
  trading_state loaded;
  try {
    loaded = store_->load_live();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "simulator: the state cannot be read back from the database (%s); trying again\n",
                 error.what());
    return false;
  }
  // What was done in memory since the last commit that succeeded is undone:
  // the database is the truth. The feed's last prices are not kept there.
  loaded.last_ticks = std::move(state_.last_ticks);
  state_ = std::move(loaded);
  last_set_of_.clear();
  last_set_ = 0;
  stored_rollover_msc_ = state_.last_rollover_msc;
  exchange_.rebuild();
  store_->resume();
  return true;
}

bool server::told_unwritten(event& item) {
  if (item.kind != event_kind::request_done) return false;
  // The request was carried out in memory only, and that is undone: its
  // result is the failure, with nothing it would have made.
  trade_request& request = std::get<trade_request>(item.payload);
  request.result_retcode = unwritten_code;
  request.result_order = 0;
  request.result_deal = 0;
  request.result_price = 0.0;
  request.result_volume = 0;
  return true;
}

}  // namespace sim
