#pragma once
// What the simulated server keeps about trading in memory: accounts with
// their balances, open orders and positions, the ticket counters, the margin
// flags and the last prices. The history lives in the database alone
// (store.h).

#include "engine/records.h"

#include <cstdint>
#include <map>
#include <string>

namespace sim {

struct margin_flags {
  bool margin_call = false;
  bool stop_out = false;
};

struct trading_state {
  std::map<std::uint64_t, user_record> users;
  std::map<ticket_t, order_record> orders;  // pending orders in state placed
  std::map<ticket_t, position_record> positions;
  ticket_t next_order = 100001;
  ticket_t next_deal = 500001;
  std::map<std::string, tick_record> last_ticks;  // feed prices, before group changes
  std::map<std::uint64_t, margin_flags> flags;
  std::int64_t last_rollover_msc = 0;
};

}  // namespace sim
