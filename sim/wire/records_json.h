#pragma once
// The engine's records and events as JSON, field by field under their own
// names; a missing field keeps the record's default, so a newer peer may add
// fields without breaking an older one.

#include "engine/dealing/events.h"
#include "engine/record_json.h"
#include "engine/records.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace sim {

// nlohmann's optional support depends on its configuration; the override's
// limits travel as a number or null either way.
template <typename T>
void put_optional(nlohmann::json& out, const char* key, const std::optional<T>& value) {
  out[key] = value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}
template <typename T>
void get_optional(const nlohmann::json& in, const char* key, std::optional<T>& value) {
  const auto it = in.find(key);
  if (it == in.end() || it->is_null()) {
    value.reset();
  } else {
    value = it->get<T>();
  }
}

inline void to_json(nlohmann::json& out, const symbol_override& value) {
  out = {{"spread_diff", value.spread_diff}};
  put_optional(out, "volume_min", value.volume_min);
  put_optional(out, "volume_max", value.volume_max);
  put_optional(out, "volume_step", value.volume_step);
}

inline void from_json(const nlohmann::json& in, symbol_override& value) {
  value.spread_diff = in.value("spread_diff", std::uint32_t{0});
  get_optional(in, "volume_min", value.volume_min);
  get_optional(in, "volume_max", value.volume_max);
  get_optional(in, "volume_step", value.volume_step);
}

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(session_window, day, open_minute, close_minute)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(symbol_config, name, path, description, currency_base, currency_profit,
                                                currency_margin, digits, point, calc_mode, contract_size,
                                                margin_initial, margin_rate, fill_flags, spread, spread_diff,
                                                stops_level, swap_mode, swap_long, swap_short, swap_rates, tick_size,
                                                tick_value, trade_mode, volume_min, volume_max, volume_step,
                                                start_price, has_feed, tick_interval_ms, volatility, sessions)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(group_config, name, currency, currency_digits, leverage, margin_call,
                                                stop_out, commission_per_lot, hidden_symbols, overrides)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(account_state, login, balance, credit, equity, margin, margin_free,
                                                margin_level, profit, storage)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(trade_request, id, login, source_login, action, type, type_fill, symbol,
                                                digits, order, position, volume, price_order, price_sl, price_tp,
                                                result_retcode, result_order, result_deal, result_price, result_volume)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(tick_record, symbol, bid, ask, time_msc)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(bar_record, time, open, high, low, close, tick_volume, spread)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(account_event, account, user)

namespace wire {

// An event as {"kind": name, "data": record}.
nlohmann::json encode_event(const event& item);
// A request's result for the library that sent it, which knows it by its
// own session and key: the event with "origin": {"session", "key"}.
nlohmann::json encode_event(const event& item, std::uint64_t session, std::uint64_t key);
// Throws nlohmann::json::exception for an unknown kind or a malformed record.
event decode_event(const nlohmann::json& message);

}  // namespace wire

}  // namespace sim
