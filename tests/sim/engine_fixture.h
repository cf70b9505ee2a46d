#pragma once
// The matching core on its own, on the default world: trades and ticks
// handed to it directly, at a time when every symbol's session is open, and
// the events it reports kept.

#include "engine/dealing/exchange.h"
#include "engine/world/world_defaults.h"
#include "engine/world/world_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace sim::testing {

inline constexpr std::int64_t wednesday_noon_msc = 1704888000000;  // 2024-01-10 12:00 UTC

inline std::uint64_t volume_of(double lots) {
  return static_cast<std::uint64_t>(std::llround(lots * volume_units_per_lot));
}

class engine_test : public ::testing::Test {
 protected:
  engine_test()
      : config_(parse_world(default_world_json())),
        engine_(
            config_, state_, [this](event item) { events_.push_back(item); },
            [](ticket_t) { return std::optional<std::uint64_t>{}; }) {
    for (const user_record& user : config_.accounts) state_.users[user.login] = user;
  }

  void tick(const std::string& symbol, double bid, double ask) {
    engine_.on_tick({symbol, bid, ask, wednesday_noon_msc});
  }
  trade_request execute(trade_request request) {
    engine_.execute(request, wednesday_noon_msc);
    return request;
  }
  // A market deal (position 0) or the close of a position.
  trade_request send(std::uint64_t login, const std::string& symbol, std::uint32_t type, std::uint64_t volume,
                     ticket_t position = 0) {
    trade_request request;
    request.login = login;
    request.action = MT_TA_DEALER_POS_EXECUTE;
    request.type = type;
    request.symbol = symbol;
    request.volume = volume;
    request.position = position;
    return execute(request);
  }
  account_state account(std::uint64_t login) { return *engine_.account(login); }
  bool saw(event_kind kind, std::uint64_t login) const {
    return std::any_of(events_.begin(), events_.end(), [&](const event& item) {
      const auto* changed = std::get_if<account_event>(&item.payload);
      return item.kind == kind && changed && changed->user.login == login;
    });
  }

  world config_;
  trading_state state_;
  std::vector<event> events_;
  exchange engine_;
};

}  // namespace sim::testing
