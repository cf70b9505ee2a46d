#pragma once
// What one engine operation (a dealer request, a tick, a rollover, a balance
// operation) changed in the trading state, in the order it happened: the
// unit that the store commits (store.h), and that a journal record of the
// earlier format held. Taken from the operation's events plus the account
// values they imply, so it holds exactly what the notifications report.

#include "engine/dealing/events.h"
#include "engine/dealing/trading_state.h"

#include <cstdint>
#include <map>
#include <variant>
#include <vector>

namespace sim {

// A pending order placed or changed.
struct order_put {
  order_record order;
};
// An order gone to history: out of the pending orders if it rested there.
struct order_done {
  order_record order;
};
struct position_put {
  position_record position;
};
struct position_gone {
  ticket_t ticket = 0;
};
struct deal_added {
  deal_record deal;
};
using change = std::variant<order_put, order_done, position_put, position_gone, deal_added>;

struct change_set {
  std::uint64_t seq = 0;  // its number in the order of commits
  std::vector<change> changes;
  std::map<std::uint64_t, double> balances;     // after the operation
  std::map<std::uint64_t, margin_flags> flags;  // after the operation
  ticket_t next_order = 0;
  ticket_t next_deal = 0;
  std::int64_t last_rollover_msc = 0;
};

// Whether a position's new price and profit are changes to keep. A tick
// moves every open position of its symbol; what it moves is derived from
// the price and is moved again by the next one, so keeping it would write
// the whole book many times a second for nothing.
enum class price_moves { kept, skipped };

// The changes behind an operation's events, with the balances, margin flags
// and counters of the state after it; empty changes when nothing kept in the
// state changed through the events.
change_set changes_of(const std::vector<event>& events, const trading_state& after,
                      price_moves moves = price_moves::kept);

// What became of a change set given to the store.
enum class commit_outcome {
  committed,
  failed,
  // Written, but the store closed before a sync was known to cover it: a
  // power cut may still lose it.
  unknown,
};

}  // namespace sim
