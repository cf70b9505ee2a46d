#pragma once
// An engine on a data folder, as a manager in the same process sees it: its
// dealer requests' results kept by id, the ticks it told counted, and the
// store's fault seams switched on for a scope.

#include "engine/server/server.h"
#include "engine/storage/sqlite_faults.h"
#include "market_order.h"
#include "sim_fixture.h"

#include <condition_variable>
#include <map>

namespace sim::testing {

using namespace std::chrono_literals;

// The results of dealer requests as the engine tells them, by id, and how
// many ticks it told.
class results {
 public:
  void take(const event& item) {
    std::lock_guard lock(mutex_);
    if (item.kind == event_kind::tick) ++ticks_;
    if (item.kind != event_kind::request_done) return;
    const auto& request = std::get<trade_request>(item.payload);
    told_[request.id] = request;
    changed_.notify_all();
  }
  std::optional<trade_request> wait(std::uint32_t id, std::chrono::milliseconds bound = 10s) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, bound, [&] { return told_.count(id) != 0; })) return std::nullopt;
    return told_[id];
  }
  std::size_t ticks() {
    std::lock_guard lock(mutex_);
    return ticks_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint32_t, trade_request> told_;
  std::size_t ticks_ = 0;
};

class engine_on_folder {
 public:
  explicit engine_on_folder(const std::filesystem::path& folder)
      : engine_(folder, [this](const event& item) { results_.take(item); }) {
    EXPECT_EQ(engine_.connect("trade-server:1", 1000, "manager", 60000), MT_RET_OK);
    EXPECT_TRUE(wait_until([&] { return engine_.last_tick("EURUSD", "real\\standard").has_value(); }));
  }
  std::uint32_t send() {
    const server::send_answer sent = engine_.send(market_buy());
    EXPECT_EQ(sent.refused, MT_RET_OK);
    return sent.id;
  }
  trade_request answer(std::uint32_t id) { return results_.wait(id).value_or(trade_request{}); }
  bool told_within(std::uint32_t id, std::chrono::milliseconds bound) { return results_.wait(id, bound).has_value(); }
  trade_request trade() { return answer(send()); }
  std::vector<std::uint64_t> positions() {
    std::vector<std::uint64_t> tickets;
    for (const auto& position : engine_.positions_of(10001)) tickets.push_back(position.ticket);
    return tickets;
  }
  std::vector<std::uint64_t> history() {
    std::vector<std::uint64_t> tickets;
    for (const auto& order : engine_.history_orders(10001, 0, INT32_MAX, 0, 0)) tickets.push_back(order.ticket);
    return tickets;
  }
  std::size_t ticks_told() { return results_.ticks(); }
  server& engine() { return engine_; }

 private:
  results results_;
  server engine_;
};

struct faults_on {
  explicit faults_on(const sqlite_faults& faults) { set_sqlite_faults(faults); }
  ~faults_on() { set_sqlite_faults({}); }
};

// Every sync waits until released, as on a device that stopped answering.
class syncs_held {
 public:
  syncs_held() { hold_sqlite_syncs(true); }
  ~syncs_held() { release(); }
  syncs_held(const syncs_held&) = delete;
  syncs_held& operator=(const syncs_held&) = delete;
  void release() { hold_sqlite_syncs(false); }
};

}  // namespace sim::testing
