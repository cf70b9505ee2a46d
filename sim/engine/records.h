#pragma once
// Plain records of the simulated trade server: configuration of symbols and
// groups, trading accounts and the trade entities. The numeric values of
// types, states and result codes are those shared with the Manager API.

#include "platform/mt5_api_types.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

using ticket_t = std::uint64_t;

// Volumes are counted in 1/100000000 lot, as on the wire.
inline constexpr double volume_units_per_lot = 100000000.0;

// Market buys and both buy pending orders take the ask and open long.
inline bool is_buy(std::uint32_t type) {
  return type == MT_OP_BUY || type == MT_OP_BUY_LIMIT || type == MT_OP_BUY_STOP;
}

// One weekly trading window: day 0 is Sunday, minutes since midnight UTC.
struct session_window {
  int day = 0;
  int open_minute = 0;
  int close_minute = 24 * 60;
};

struct symbol_config {
  std::string name;
  std::string path;
  std::string description;
  std::string currency_base;
  std::string currency_profit;
  std::string currency_margin;
  std::uint32_t digits = 5;
  double point = 0.00001;
  std::uint32_t calc_mode = MT_CALC_FOREX;
  double contract_size = 100000.0;
  double margin_initial = 0.0;  // per lot, futures only
  double margin_rate = 1.0;     // share of the calculated margin that is charged
  std::uint32_t fill_flags = MT_FILL_FLAG_FOK | MT_FILL_FLAG_IOC;
  std::uint32_t spread = 10;      // points
  std::uint32_t spread_diff = 0;  // the group's extra points, applied per group
  std::int32_t stops_level = 0;   // points
  std::uint32_t swap_mode = MT_SWAP_BY_POINTS;
  double swap_long = 0.0;  // points per lot per day
  double swap_short = 0.0;
  std::array<double, 7> swap_rates{0, 1, 1, 3, 1, 1, 0};  // Sunday first
  double tick_size = 0.00001;
  double tick_value = 1.0;
  std::uint32_t trade_mode = MT_TRADE_FULL;
  std::uint64_t volume_min = 1000000;      // 0.01 lot
  std::uint64_t volume_max = 10000000000;  // 100 lots
  std::uint64_t volume_step = 1000000;
  // Feed: a random walk around the start price; no feed means it never ticks.
  double start_price = 1.0;
  bool has_feed = true;
  std::uint32_t tick_interval_ms = 300;
  double volatility = 0.0001;            // relative size of one step
  std::vector<session_window> sessions;  // empty: always open
};

// A group's changes to one symbol.
struct symbol_override {
  std::uint32_t spread_diff = 0;
  std::optional<std::uint64_t> volume_min;
  std::optional<std::uint64_t> volume_max;
  std::optional<std::uint64_t> volume_step;
};

struct group_config {
  std::string name;
  std::string currency = "USD";
  std::uint32_t currency_digits = 2;
  std::uint32_t leverage = 100;
  double margin_call = 100.0;  // margin level, percent
  double stop_out = 50.0;
  double commission_per_lot = 0.0;  // charged on every deal, in the group's currency
  std::vector<std::string> hidden_symbols;
  std::map<std::string, symbol_override> overrides;
};

struct user_record {
  std::uint64_t login = 0;
  std::string group;
  std::string name;
  std::uint32_t leverage = 100;
  double balance = 0.0;
  double credit = 0.0;
};

// Live trading state of an account, computed from its positions.
struct account_state {
  std::uint64_t login = 0;
  double balance = 0.0;
  double credit = 0.0;
  double equity = 0.0;
  double margin = 0.0;
  double margin_free = 0.0;
  double margin_level = 0.0;
  double profit = 0.0;
  double storage = 0.0;
};

struct order_record {
  ticket_t ticket = 0;
  std::uint64_t login = 0;
  std::string symbol;
  std::uint32_t digits = 0;
  std::uint32_t type = MT_OP_BUY;
  std::uint32_t state = MT_ORDER_STATE_STARTED;
  std::uint32_t type_fill = MT_ORDER_FILL_FOK;
  std::int64_t time_setup_msc = 0;
  std::int64_t time_done_msc = 0;
  ticket_t position_id = 0;
  double price_order = 0.0;
  double price_current = 0.0;
  double price_sl = 0.0;
  double price_tp = 0.0;
  std::uint64_t volume_initial = 0;
  std::uint64_t volume_current = 0;
};

struct position_record {
  ticket_t ticket = 0;
  std::uint64_t login = 0;
  std::string symbol;
  std::uint32_t digits = 0;
  std::uint32_t action = MT_POSITION_BUY;
  double contract_size = 0.0;
  std::int64_t time_create_msc = 0;
  std::int64_t time_update_msc = 0;
  double price_open = 0.0;
  double price_current = 0.0;
  double price_sl = 0.0;
  double price_tp = 0.0;
  double profit = 0.0;
  double storage = 0.0;
  std::uint64_t volume = 0;
};

struct deal_record {
  ticket_t ticket = 0;
  std::uint64_t login = 0;
  ticket_t order = 0;
  ticket_t position_id = 0;
  std::string symbol;
  std::uint32_t digits = 0;
  std::uint32_t action = MT_DEAL_BUY;
  std::uint32_t entry = MT_DEAL_ENTRY_IN;
  std::int64_t time_msc = 0;
  double price = 0.0;
  double price_sl = 0.0;
  double price_tp = 0.0;
  double profit = 0.0;
  double commission = 0.0;
  double fee = 0.0;
  double storage = 0.0;
  double contract_size = 0.0;
  std::uint64_t volume = 0;
  std::uint64_t volume_closed = 0;
  std::string comment;
};

// A dealer request with its result, as the manager sent it.
struct trade_request {
  std::uint32_t id = 0;
  std::uint64_t login = 0;
  std::uint64_t source_login = 0;
  std::uint32_t action = 0;
  std::uint32_t type = 0;
  std::uint32_t type_fill = 0;
  std::string symbol;
  std::uint32_t digits = 0;
  ticket_t order = 0;
  ticket_t position = 0;
  std::uint64_t volume = 0;
  double price_order = 0.0;
  double price_sl = 0.0;
  double price_tp = 0.0;
  MTAPIRES result_retcode = 0;
  ticket_t result_order = 0;
  ticket_t result_deal = 0;
  double result_price = 0.0;
  std::uint64_t result_volume = 0;
};

struct tick_record {
  std::string symbol;
  double bid = 0.0;
  double ask = 0.0;
  std::int64_t time_msc = 0;
};

struct bar_record {
  std::int64_t time = 0;  // open time, seconds
  double open = 0.0;
  double high = 0.0;
  double low = 0.0;
  double close = 0.0;
  std::uint64_t tick_volume = 0;
  std::int32_t spread = 0;
};

}  // namespace sim
