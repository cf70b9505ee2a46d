/*
 * Sets up a controlled market for trading tests. trading_test restarts the simulated world with
 * the control interface on and the feed paused. It then pushes every fixed start price through
 * sim_control and builds a dealer_client on the manager API. trade_recorder subscribes itself to
 * order, position, deal and account notifications on construction and unsubscribes in reverse
 * order on destruction. It turns each callback into a text line under a mutex, so a test thread
 * can poll what the notification thread has recorded.
 */
#pragma once
// A controlled market for trading tests: the control interface on, the feed
// paused and fixed prices set, and a recorder of every trade notification.

#include "dealer_client.h"
#include "support/sim_control.h"

#include <gmock/gmock.h>

namespace sim::testing {

// Fixed prices every trading test starts from.
struct start_price {
  const char* symbol;
  double bid;
  double ask;
};
// start_market sets these after every restart, so tests can derive expected figures from them: a
// EURUSD buy opens at the ask 1.10010 and a sell closes at the bid 1.10000.
inline constexpr start_price start_prices[] = {
    {"EURUSD", 1.10000, 1.10010}, {"GBPUSD", 1.25000, 1.25014}, {"USDJPY", 150.000, 150.012},
    {"EURCHF", 0.95000, 0.95018}, {"XAUUSD", 2300.00, 2300.30}, {"BTCUSD", 60000.00, 60025.00},
    {"US500", 5000.0, 5000.5},
};

// Records trade notifications as lines such as "order_add 100001".
class trade_recorder : public IMTOrderSink, public IMTPositionSink, public IMTDealSink, public IMTAccountSink {
 public:
  // The destructor undoes the four subscriptions in reverse order, so a recorder scoped to a test
  // stops receiving callbacks before its mutex and vectors are destroyed.
  explicit trade_recorder(IMTManagerAPI& api) : api_(api) {
    api_.OrderSubscribe(this);
    api_.PositionSubscribe(this);
    api_.DealSubscribe(this);
    api_.UserAccountSubscribe(this);
  }
  ~trade_recorder() {
    api_.UserAccountUnsubscribe(this);
    api_.DealUnsubscribe(this);
    api_.PositionUnsubscribe(this);
    api_.OrderUnsubscribe(this);
  }

  void OnOrderAdd(const IMTOrder* order) override { record("order_add", order->Order()); }
  void OnOrderUpdate(const IMTOrder* order) override { record("order_update", order->Order()); }
  void OnOrderDelete(const IMTOrder* order) override { record("order_delete", order->Order()); }
  void OnPositionAdd(const IMTPosition* position) override { record("position_add", position->Position()); }
  void OnPositionUpdate(const IMTPosition* position) override { record("position_update", position->Position()); }
  void OnPositionDelete(const IMTPosition* position) override { record("position_delete", position->Position()); }
  // Deal comments go into a separate vector with one entry per deal, so an index in comments_ does
  // not match an index in lines_.
  void OnDealAdd(const IMTDeal* deal) override {
    std::lock_guard lock(mutex_);
    lines_.push_back("deal_add " + std::to_string(deal->Deal()));
    comments_.push_back(narrow(deal->Comment()));
  }
  // Account events are keyed by login rather than by ticket, giving lines such as
  // "margin_call_enter 20001".
  void OnMarginCallEnter(const IMTAccount* account, const IMTUser*) override {
    record("margin_call_enter", account->Login());
  }
  void OnMarginCallLeave(const IMTAccount* account, const IMTUser*) override {
    record("margin_call_leave", account->Login());
  }
  void OnStopOutEnter(const IMTAccount* account, const IMTUser*) override {
    record("stop_out_enter", account->Login());
  }
  void OnStopOutLeave(const IMTAccount* account, const IMTUser*) override {
    record("stop_out_leave", account->Login());
  }

  // Returns a copy taken under the lock, so the caller can iterate while callbacks keep appending.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> deal_comments() {
    std::lock_guard lock(mutex_);
    return comments_;
  }
  // Searches a fresh snapshot each time, which makes it cheap enough to call repeatedly inside
  // wait_until.
  bool saw(const std::string& line) {
    const auto seen = lines();
    return std::find(seen.begin(), seen.end(), line) != seen.end();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
    comments_.clear();
  }

 private:
  // This format is what tests rebuild with their own line helper, so both must join the name and
  // id with a single space.
  void record(const char* what, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(what) + " " + std::to_string(id));
  }

  IMTManagerAPI& api_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::string> comments_;
};

class trading_test : public sim_test {
 protected:
  void SetUp() override { start_market(); }

  // Starts a manager on the world with the control interface on and the
  // fixed prices set; extra holds further top-level keys of the world.
  void start_market(const std::string& extra = "") {
    // Objects built on the previous world are released before it restarts, and are recreated only
    // after start has run.
    dealer_.reset();
    control_.reset();
    const std::string keys = R"("control": {"enabled": true}, "feed_paused": true)";
    // With extra, the keys are joined by ", ", so start_market(margin_world) adds "groups" and
    // "accounts" next to "control" and "feed_paused".
    start(test_world(extra.empty() ? keys : keys + ", " + extra));
    control_ = std::make_unique<sim_control>(folder_.path());
    // Prices are set before the dealer exists, so the first trade of any test already sees them.
    for (const start_price& price : start_prices) control_->price(price.symbol, price.bid, price.ask);
    dealer_ = std::make_unique<dealer_client>(api());
  }

  sim_control& control() { return *control_; }
  dealer_client& dealer() { return *dealer_; }

  // Uses EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
  // value; on failure the test goes on with an unfilled account object.
  owned<IMTAccount> account(std::uint64_t login) {
    owned<IMTAccount> result(api().UserCreateAccount());
    EXPECT_EQ(api().UserAccountRequest(login, result.get()), MT_RET_OK);
    return result;
  }

  std::unique_ptr<sim_control> control_;
  std::unique_ptr<dealer_client> dealer_;
};

}  // namespace sim::testing
