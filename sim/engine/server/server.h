#pragma once
// One simulated trade server as a manager sees it: the world, the trading
// state, the price feed, charts, the dealing desk and the notifications,
// tied together. Every public method is safe to call from any thread.

#include "engine/dealing/dealing_desk.h"
#include "engine/dealing/exchange.h"
#include "engine/dealing/notifications.h"
#include "engine/dealing/trading_state.h"
#include "engine/market/bars.h"
#include "engine/market/feed.h"
#include "engine/server/control_server.h"
#include "engine/storage/store.h"
#include "engine/world/world.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace sim {

class server {
 public:
  // Whether the results of dealer requests reach the receiver while the
  // connection is cut off (control interface's disconnect): a networked
  // server must settle them for the managers that send them again; a
  // manager in this process loses them with its connection.
  enum class results { while_connected, always };

  // Loads the world of the data folder; throws std::runtime_error when it is
  // invalid. receiver gets every notification on the dispatcher's thread.
  server(const std::filesystem::path& data_folder, notifications::receiver receiver,
         results told = results::while_connected);
  ~server();
  server(const server&) = delete;
  server& operator=(const server&) = delete;

  // Session; result codes as the Manager API answers them.
  MTAPIRES connect(const std::string& address, std::uint64_t login, const std::string& password,
                   std::uint32_t timeout_ms);
  // The manager's credentials, without connecting: 0, 1001 (unknown login)
  // or 3006 (wrong password).
  MTAPIRES check_credentials(std::uint64_t login, const std::string& password) const;
  // How long the world makes a connect take.
  std::uint32_t connect_delay_ms() const { return world_.connect_delay_ms; }
  void disconnect();
  bool connected() const;
  // The connection re-established without the manager asking for it, after
  // it was lost (disconnect).
  void restore_connection();
  bool on_notification_thread() const;

  // Live reads of an account's books (its user, account, orders and
  // positions, a ticket's order or position): nothing when the record does
  // not exist. Each shows only what is committed: the state in memory
  // changes before its change set is committed, and a failed commit undoes
  // it, so a read waits until the last set that changed the login (for a
  // ticket not found, the last set of all) is committed, reading again
  // when it failed. When that is not known within `wait`, or at once while
  // the store is backlogged (a sync that hangs), it throws not_settled
  // rather than show what may yet be undone.
  struct not_settled : std::runtime_error {
    not_settled() : std::runtime_error("the account's last change is not committed yet") {}
  };
  // What the manager interface answers for such a read: "Timeout".
  static constexpr MTAPIRES not_settled_code = MT_RET_ERR_TIMEOUT;
  static constexpr std::chrono::milliseconds settle_bound = store::backlog_age;
  std::optional<user_record> user(std::uint64_t login, std::chrono::milliseconds wait = settle_bound) const;
  std::optional<account_state> account(std::uint64_t login, std::chrono::milliseconds wait = settle_bound) const;
  std::vector<order_record> orders_of(std::uint64_t login, std::chrono::milliseconds wait = settle_bound) const;
  std::optional<order_record> order(ticket_t ticket, std::chrono::milliseconds wait = settle_bound) const;
  std::vector<position_record> positions_of(std::uint64_t login, std::chrono::milliseconds wait = settle_bound) const;
  std::optional<position_record> position(ticket_t ticket, std::chrono::milliseconds wait = settle_bound) const;

  // Reads of the configuration and prices; nothing when it does not exist.
  const group_config* group(const std::string& name) const;
  const std::vector<symbol_config>& symbols() const;
  std::optional<symbol_config> symbol_for_group(const std::string& symbol, const std::string& group) const;
  // The last price as the group sees it; nothing before the first tick or
  // for a symbol the group cannot see.
  std::optional<tick_record> last_tick(const std::string& symbol, const std::string& group) const;
  std::vector<bar_record> bars(const std::string& symbol, std::int64_t from, std::int64_t to) const;
  std::vector<order_record> history_orders(std::uint64_t login, std::int64_t from, std::int64_t to,
                                           std::uint32_t offset, std::uint32_t total) const;
  std::vector<deal_record> history_deals(std::uint64_t login, std::int64_t from, std::int64_t to, std::uint32_t offset,
                                         std::uint32_t total) const;

  // What a send answers at once: the request's id when it was taken, else
  // the code it was refused with (nothing of it was queued).
  struct send_answer {
    std::uint32_t id = 0;
    MTAPIRES refused = MT_RET_OK;
  };
  // Dealing: queues the request; its result is reported as a request_done
  // event. Refused with busy_code while the disk is behind (see
  // store::backlogged), and with 10 "No connection" once dealing has
  // finished. The refusal cannot be a result: results wait in line behind
  // the very commits that are stuck.
  send_answer send(const trade_request& request);
  // "Too many trade requests": the server has more trades in hand than it
  // takes; the same code the gateway answers for its own bound on trades in
  // flight, so a client backs off and sends again either way.
  static constexpr MTAPIRES busy_code = 10024;
  // Takes no new requests; carries out those accepted as they fall due, and
  // any still waiting after `bound` at once; returns once their results
  // have been delivered.
  void finish_dealing(std::chrono::milliseconds bound);
  // The result code of dealer requests whose changes could not be written
  // to the database, and of every request while writing keeps failing.
  static constexpr MTAPIRES unwritten_code = 5;  // "Disk error"

  // Operations of the control interface. Those that change the books
  // answer once their change is committed: unwritten_code when that failed
  // or is not known within control_commit_bound.
  price_feed& feed() { return *feed_; }
  dealing_desk& desk() { return *desk_; }
  MTAPIRES balance_operation(std::uint64_t login, double amount, const std::string& comment);
  MTAPIRES force_rollover();
  static constexpr std::chrono::seconds control_commit_bound{5};

 private:
  void on_tick(const tick_record& tick);
  void process(trade_request& request, std::optional<MTAPIRES> forced_code);
  // Ends an operation under mutex_: queues what its events changed for the
  // database and posts them, each to be reported once that is committed.
  // The number of the change set, 0 when nothing kept changed.
  std::uint64_t commit(price_moves moves = price_moves::kept);
  // The code of a control operation that queued set seq (0: none), once
  // the set is committed; without the engine's lock.
  MTAPIRES committed_code(MTAPIRES code, std::uint64_t seq);
  // The feed, the dealing desk, the housekeeper and the control interface.
  void start();
  // Stops what start() started, then the store and the notifications.
  void shut_down();
  void housekeeping();
  // A commit failed: no trades until writing works again, and the state in
  // memory becomes the database's again. On the store's thread.
  void on_write_failure();
  // The state in memory loaded again from the database, and the store told
  // (mutex_ held); false when the database cannot be read, and the
  // housekeeper tries again.
  bool reload();
  // What a manager is told of an event whose changes were not written.
  static bool told_unwritten(event& item);
  void await_history() const;
  // The result of read (run under mutex_, it answers the value and the
  // number of the last set it depends on) once that set is committed; see
  // the live reads.
  template <typename Read>
  auto settled(Read&& read, std::chrono::milliseconds wait) const;
  // The last set that changed the login's books, 0 when none has since the
  // state was loaded (mutex_ held).
  std::uint64_t last_set_of(std::uint64_t login) const;

  const std::filesystem::path folder_;
  const world world_;
  const results told_;
  // Before the notifications: their dispatcher waits on it until it stops.
  std::unique_ptr<store> store_;
  notifications notifications_;
  std::atomic<bool> connected_{false};
  // Set from a failed commit until a probe commit succeeds: dealer requests
  // fail at once, prices move without trading.
  std::atomic<bool> halted_{false};
  mutable std::mutex mutex_;  // guards the trading state, the operation's events and the bars
  trading_state state_;
  std::vector<event> operation_events_;  // of the operation in progress
  // By login, the last change set that changed its books; emptied when the
  // state is loaded from the database again, which then holds all of it.
  std::unordered_map<std::uint64_t, std::uint64_t> last_set_of_;
  std::uint64_t last_set_ = 0;  // of any login, emptied with them
  std::int64_t stored_rollover_msc_ = 0;
  bool reloaded_ = true;  // since the last failed commit
  exchange exchange_;
  bar_store bars_;
  std::unique_ptr<price_feed> feed_;
  std::unique_ptr<dealing_desk> desk_;
  std::condition_variable stop_housekeeping_;
  bool stopping_ = false;
  std::thread housekeeper_;
  std::unique_ptr<control_server> control_;
};

}  // namespace sim
