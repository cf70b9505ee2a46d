#pragma once
// Everything the simulated server keeps about trading: accounts with their
// balances, open orders and positions, the history, the ticket counters and
// the last prices. Saved and restored as a whole.

#include "engine/records.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

struct margin_flags {
  bool margin_call = false;
  bool stop_out = false;
};

struct trading_state {
  std::map<std::uint64_t, user_record> users;
  std::map<ticket_t, order_record> orders;  // pending orders in state placed
  std::map<ticket_t, position_record> positions;
  std::vector<order_record> history_orders;  // filled and cancelled, oldest first
  std::vector<deal_record> deals;            // oldest first
  ticket_t next_order = 100001;
  ticket_t next_deal = 500001;
  std::map<std::string, tick_record> last_ticks;  // feed prices, before group changes
  std::map<std::uint64_t, margin_flags> flags;
  std::int64_t last_rollover_msc = 0;
  std::uint64_t journal_seq = 0;  // the last journal record this state includes
};

}  // namespace sim
