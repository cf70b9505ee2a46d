#pragma once
// The gateway's one live session with the trade server. It is at the same
// time the receiver of every notification of the Manager API: the library
// calls the sink methods on its own threads.

#include "mt5/dealer_requests.h"
#include "mt5/kept_arrays.h"
#include "mt5/mt5_event_stores.h"
#include "mt5/order_kind.h"
#include "mt5/query_records.h"
#include "platform/mt5_api.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace korvex {

class mt5_manager final : IMTManagerSink,
                          IMTDealSink,
                          IMTDealerSink,
                          IMTPositionSink,
                          IMTOrderSink,
                          IMTAccountSink,
                          IMTRequestSink,
                          IMTTickSink {
 public:
  // Makes no call into the library.
  mt5_manager(std::shared_ptr<IMTManagerAPI> api, std::uint64_t login);
  // Disconnects, unsubscribes every sink and lets go of the interface.
  ~mt5_manager();
  mt5_manager(const mt5_manager&) = delete;
  mt5_manager& operator=(const mt5_manager&) = delete;

  // Subscribes the sinks, connects to `server` as the manager login and
  // selects every symbol; false (with the reason logged) at the first step
  // that fails. `timeout` is in milliseconds.
  bool connect(const std::string& server, const std::string& password, std::uint32_t timeout);

  // Queries on behalf of one trading account. Each asks the trade server
  // afresh and throws a korvex::exception (or derived) on failure; the
  // objects returned are the caller's.
  std::shared_ptr<IMTAccount> get_account(std::uint64_t login) const;
  std::shared_ptr<IMTConGroup> get_group(std::uint64_t login) const;
  // The symbol with the account group's settings applied.
  std::shared_ptr<IMTConSymbol> get_symbol(std::uint64_t login, const std::string& symbol) const;
  // The symbols the account's group can see, in the server's order.
  std::vector<symbol_data> get_symbols(std::uint64_t login) const;
  // The name of the account's group, read afresh.
  std::u16string get_group_name(std::uint64_t login) const;
  // The symbols the group can see, in the server's order; throws when the
  // server has no such group.
  std::vector<symbol_data> get_group_symbols(const std::u16string& group) const;
  // The name of every symbol of the trade server, whichever group sees it.
  std::unordered_set<std::string> get_symbol_names() const;
  // Last prices of the named symbols; unknown, invisible and never-ticked
  // symbols are left out.
  std::vector<tick_data> get_ticks_snapshot(std::uint64_t login, const std::unordered_set<std::string>& symbols) const;
  // Chart bars between two times in milliseconds.
  std::vector<candle_data> get_candles_by_symbol(std::uint64_t login, const std::string& symbol, std::int64_t from,
                                                 std::int64_t to) const;
  std::shared_ptr<IMTOrderArray> get_orders(std::uint64_t login) const;
  // An open order of this account; another account's order is refused.
  std::shared_ptr<IMTOrder> get_order(std::uint64_t login, std::uint64_t ticket) const;
  std::shared_ptr<IMTPositionArray> get_positions(std::uint64_t login) const;
  // The same in an array kept between reads, for a caller done with it
  // before the lease goes.
  kept_arrays<IMTPositionArray>::lease lend_positions(std::uint64_t login) const;
  // An open position of this account; another account's is refused.
  std::shared_ptr<IMTPosition> get_position(std::uint64_t login, std::uint64_t ticket) const;
  // One page of history between two times in milliseconds; empty when the
  // range holds nothing.
  std::shared_ptr<IMTOrderArray> get_orders_history(std::uint64_t login, std::int64_t from, std::int64_t to,
                                                    std::uint32_t offset, std::uint32_t limit) const;
  std::shared_ptr<IMTDealArray> get_deals_history(std::uint64_t login, std::int64_t from, std::int64_t to,
                                                  std::uint32_t offset, std::uint32_t limit) const;

  // Trade operations on behalf of one trading account. Each checks its
  // inputs, sends one dealer request and blocks until the trade server's
  // verdict; a refusal throws a korvex::exception (or derived). A price,
  // stop loss or take profit below 1e-9 in magnitude counts as not given.
  // Volumes are in lots. The tickets returned are those of the orders made.
  std::uint64_t place_order(std::uint64_t login, const std::string& symbol, double volume, order_kind kind,
                            double stop_loss, double take_profit, double price);
  // Prices not given keep the order's current ones.
  void modify_order(std::uint64_t login, std::uint64_t ticket, double stop_loss, double take_profit, double price);
  void cancel_order(std::uint64_t login, std::uint64_t ticket);
  // Levels not given keep the position's current ones.
  void modify_position(std::uint64_t login, std::uint64_t ticket, double stop_loss, double take_profit);
  std::uint64_t close_position(std::uint64_t login, std::uint64_t ticket);

  // The dealer request that the operation of the same name sends, checked,
  // read and filled but not sent, for callers that send it without waiting.
  // They throw what the operation throws before it sends.
  std::shared_ptr<IMTRequest> order_request(std::uint64_t login, const std::string& symbol, double volume,
                                            order_kind kind, double stop_loss, double take_profit, double price) const;
  std::shared_ptr<IMTRequest> order_change_request(std::uint64_t login, std::uint64_t ticket, double stop_loss,
                                                   double take_profit, double price) const;
  std::shared_ptr<IMTRequest> order_removal_request(std::uint64_t login, std::uint64_t ticket) const;
  std::shared_ptr<IMTRequest> position_change_request(std::uint64_t login, std::uint64_t ticket, double stop_loss,
                                                      double take_profit) const;
  std::shared_ptr<IMTRequest> position_close_request(std::uint64_t login, std::uint64_t ticket) const;

  // Sends a filled request (its source login the manager's) as a dealer
  // request and waits for the verdict: the result ticket, or a
  // korvex::exception with the library's or the trade server's code; 10012
  // "Request timeout" when no verdict comes in time, 15 "Server shutdown in
  // progress" when the session ends first.
  std::uint64_t send_request(const std::shared_ptr<IMTRequest>& request);
  // The same without waiting: a refused send throws at once; otherwise
  // `done` later takes the outcome, exactly once, as dealer_requests states.
  // The library has copied the request by the time this returns. `late`
  // hears a verdict that comes after `done` was told 10012.
  void send_request(const std::shared_ptr<IMTRequest>& request, dealer_requests::verdict_handler done,
                    dealer_requests::verdict_handler late = {});
  // How long a sent request waits for its verdict (30 s unless set).
  void set_request_timeout(std::chrono::milliseconds timeout);

  // Changes that the sinks recorded for the WebSocket fan-out.
  mt5_event_stores& events() { return event_stores; }

  // Whether the library last reported the connection to the trade server
  // as established (it reconnects by itself after a loss).
  bool connected() const { return session_connected.load(std::memory_order_relaxed); }
  // Grows whenever the connection comes or goes: a reconnect may reach a
  // server started with another configuration, so whatever was kept of the
  // configuration under an earlier count is stale.
  std::uint64_t connection_changes() const { return connection_change_count.load(std::memory_order_acquire); }

 private:
  // IMTManagerSink: the connection notifications keep the state, its gauge
  // and a log line; the library reconnects by itself.
  void OnDisconnect() override;
  void OnConnect() override;

  // IMTRequestSink: brings a processed request's verdict to its sender.
  void OnRequestUpdate(const IMTRequest* request) override;
  // A new request in the manager's name with the fields every operation sets.
  std::shared_ptr<IMTRequest> new_request(std::uint32_t action, std::uint64_t account, const MTAPISTR* symbol,
                                          std::uint32_t digits) const;

  // Entity, margin and tick notifications: each records the change in the
  // event stores and never lets an exception reach the library's thread.
  void OnDealAdd(const IMTDeal* deal) override;
  void OnDealUpdate(const IMTDeal* deal) override;
  void OnDealDelete(const IMTDeal* deal) override;
  void OnPositionAdd(const IMTPosition* position) override;
  void OnPositionUpdate(const IMTPosition* position) override;
  void OnPositionDelete(const IMTPosition* position) override;
  void OnOrderAdd(const IMTOrder* order) override;
  void OnOrderUpdate(const IMTOrder* order) override;
  void OnOrderDelete(const IMTOrder* order) override;
  void OnMarginCallEnter(const IMTAccount* account, const IMTUser* user) override;
  void OnMarginCallLeave(const IMTAccount* account, const IMTUser* user) override;
  void OnStopOutEnter(const IMTAccount* account, const IMTUser* user) override;
  void OnStopOutLeave(const IMTAccount* account, const IMTUser* user) override;
  void OnTick(const MTAPISTR* symbol, const MTTickShort& tick) override;
  void record_deal(const IMTDeal* deal, entity_action action);
  void record_position(const IMTPosition* position, entity_action action);
  void record_order(const IMTOrder* order, entity_action action);

  // Logs the outcome of one session step; true when it succeeded.
  static bool step_succeeded(MTAPIRES result, const char* step);
  void unsubscribe_all();

  std::uint64_t login;
  std::atomic<bool> session_connected{false};
  std::atomic<std::uint64_t> connection_change_count{0};
  std::shared_ptr<IMTManagerAPI> api;
  // Dealer requests waiting for their verdicts.
  dealer_requests pending_requests;
  // Declared after api so that the copies they hold go back to the library
  // before the session lets go of the interface.
  mt5_event_stores event_stores;
  // One kept for each thread that reads positions.
  mutable kept_arrays<IMTPositionArray> position_arrays;
};

}  // namespace korvex
