/*
 * Builds the world configuration from JSON. load_world takes the built-in document, merges
 * data_folder/world.json over it when that file exists, and hands the result to parse_world, which
 * reads the top-level settings and then each symbol, group and account. A key absent from the
 * document leaves the field's default. Named enumerations accept either their name or a raw
 * unsigned number, volumes are given in lots and stored in units, and malformed input ends in
 * std::runtime_error naming the file, the symbol or the account.
 */
#include "engine/world/world_file.h"

#include "engine/world/world_defaults.h"

#include <cmath>
#include <fstream>
#include <stdexcept>

namespace sim {

namespace {

using nlohmann::json;

// A non-negative integer passes through unmapped; anything else must be a string naming an entry,
// and a float or negative number throws type_error from get, which load_world rewraps as an
// invalid world.
std::uint32_t named_value(const json& value, const std::map<std::string, std::uint32_t>& names, const char* what) {
  if (value.is_number_unsigned()) return value.get<std::uint32_t>();
  auto it = names.find(value.get<std::string>());
  if (it == names.end()) throw std::runtime_error(std::string("unknown ") + what + ": " + value.dump());
  return it->second;
}

std::uint32_t calc_mode_of(const json& value) {
  static const std::map<std::string, std::uint32_t> names = {{"forex", MT_CALC_FOREX},
                                                             {"futures", MT_CALC_FUTURES},
                                                             {"cfd", MT_CALC_CFD},
                                                             {"cfd_index", MT_CALC_CFDINDEX},
                                                             {"cfd_leverage", MT_CALC_CFDLEVERAGE},
                                                             {"forex_no_leverage", MT_CALC_FOREX_NO_LEVERAGE}};
  return named_value(value, names, "calc_mode");
}

std::uint32_t trade_mode_of(const json& value) {
  static const std::map<std::string, std::uint32_t> names = {{"disabled", MT_TRADE_DISABLED},
                                                             {"long_only", MT_TRADE_LONGONLY},
                                                             {"short_only", MT_TRADE_SHORTONLY},
                                                             {"close_only", MT_TRADE_CLOSEONLY},
                                                             {"full", MT_TRADE_FULL}};
  return named_value(value, names, "trade_mode");
}

std::uint32_t swap_mode_of(const json& value) {
  static const std::map<std::string, std::uint32_t> names = {{"disabled", MT_SWAP_DISABLED},
                                                             {"points", MT_SWAP_BY_POINTS}};
  return named_value(value, names, "swap_mode");
}

// Rounds to the nearest unit instead of truncating, because a lot count such as 0.1 is inexact in
// binary and its product may fall just below the whole unit count.
std::uint64_t lots_to_units(double lots) {
  return static_cast<std::uint64_t>(std::llround(lots * volume_units_per_lot));
}

// Hours up to 24 are allowed so that 24:00 can close a window at minute 1440; 07:00 gives 420 and
// 21:00 gives 1260.
int minute_of_day(const std::string& text) {
  int hours = 0;
  int minutes = 0;
  if (std::sscanf(text.c_str(), "%d:%d", &hours, &minutes) != 2 || hours < 0 || hours > 24 || minutes < 0 ||
      minutes > 59)
    throw std::runtime_error("invalid session time: " + text);
  return hours * 60 + minutes;
}

// Copies the value only when the key is present, so an absent key keeps whatever the caller set
// before; a present key of the wrong type throws from get.
template <typename T>
void read(const json& object, const char* key, T& field) {
  if (auto it = object.find(key); it != object.end()) field = it->get<T>();
}

symbol_config parse_symbol(const std::string& name, const json& item) {
  symbol_config symbol;
  symbol.name = name;
  symbol.path = name;
  read(item, "path", symbol.path);
  read(item, "description", symbol.description);
  read(item, "currency_base", symbol.currency_base);
  read(item, "currency_profit", symbol.currency_profit);
  symbol.currency_margin = symbol.currency_base;
  read(item, "currency_margin", symbol.currency_margin);
  read(item, "digits", symbol.digits);
  symbol.point = std::pow(10.0, -static_cast<int>(symbol.digits));
  // The tick size defaults to the point derived from digits, e.g. digits 5 gives 0.00001;
  // tick_size is read after this, so an explicit value wins.
  symbol.tick_size = symbol.point;
  if (item.contains("calc_mode")) symbol.calc_mode = calc_mode_of(item["calc_mode"]);
  if (item.contains("trade_mode")) symbol.trade_mode = trade_mode_of(item["trade_mode"]);
  if (item.contains("swap_mode")) symbol.swap_mode = swap_mode_of(item["swap_mode"]);
  read(item, "contract_size", symbol.contract_size);
  read(item, "margin_initial", symbol.margin_initial);
  read(item, "margin_rate", symbol.margin_rate);
  read(item, "fill_flags", symbol.fill_flags);
  read(item, "spread", symbol.spread);
  read(item, "stops_level", symbol.stops_level);
  read(item, "swap_long", symbol.swap_long);
  read(item, "swap_short", symbol.swap_short);
  read(item, "swap_rates", symbol.swap_rates);
  read(item, "tick_size", symbol.tick_size);
  read(item, "tick_value", symbol.tick_value);
  // Lot counts from the file become units here, e.g. US500's volume_min 0.1.
  if (item.contains("volume_min")) symbol.volume_min = lots_to_units(item["volume_min"].get<double>());
  if (item.contains("volume_max")) symbol.volume_max = lots_to_units(item["volume_max"].get<double>());
  if (item.contains("volume_step")) symbol.volume_step = lots_to_units(item["volume_step"].get<double>());
  read(item, "start_price", symbol.start_price);
  read(item, "feed", symbol.has_feed);
  read(item, "tick_interval_ms", symbol.tick_interval_ms);
  read(item, "volatility", symbol.volatility);
  // Checked after every read, so a value that stays at its default is tested as well as one from
  // the file.
  if (symbol.volume_step == 0 || symbol.volume_min == 0 || symbol.start_price <= 0.0 || symbol.tick_size <= 0.0 ||
      symbol.contract_size <= 0.0)
    throw std::runtime_error("invalid symbol: " + name);
  // Each listed day makes its own window, so DE40's days 1 to 5 give five windows; a window
  // missing days, open or close throws out_of_range from at.
  for (const json& window : item.value("sessions", json::array())) {
    for (int day : window.at("days")) {
      symbol.sessions.push_back({day, minute_of_day(window.at("open").get<std::string>()),
                                 minute_of_day(window.at("close").get<std::string>())});
    }
  }
  return symbol;
}

group_config parse_group(const std::string& name, const json& item) {
  group_config group;
  group.name = name;
  read(item, "currency", group.currency);
  read(item, "currency_digits", group.currency_digits);
  read(item, "leverage", group.leverage);
  read(item, "margin_call", group.margin_call);
  read(item, "stop_out", group.stop_out);
  read(item, "commission_per_lot", group.commission_per_lot);
  read(item, "hidden", group.hidden_symbols);
  const json overrides = item.value("overrides", json::object());
  for (const auto& [symbol, change] : overrides.items()) {
    symbol_override override_settings;
    read(change, "spread_diff", override_settings.spread_diff);
    // A volume left out stays empty in the override, so symbol_for_group keeps the symbol's own
    // limit for it.
    if (change.contains("volume_min")) override_settings.volume_min = lots_to_units(change["volume_min"]);
    if (change.contains("volume_max")) override_settings.volume_max = lots_to_units(change["volume_max"]);
    if (change.contains("volume_step")) override_settings.volume_step = lots_to_units(change["volume_step"]);
    group.overrides[symbol] = override_settings;
  }
  return group;
}

}  // namespace

// Only manager, symbols, groups and accounts are required, through at. Symbols and groups are
// built before the accounts, which look up their group in result.
world parse_world(const json& document) {
  world result;
  const json& manager = document.at("manager");
  read(manager, "login", result.manager_login);
  read(manager, "password", result.manager_password);
  read(document, "connect_delay_ms", result.connect_delay_ms);
  read(document, "execution_delay_ms", result.execution_delay_ms);
  read(document, "swap_period_ms", result.swap_period_ms);
  read(document, "journal_sync", result.journal_sync);
  read(document, "bar_history_days", result.bar_history_days);
  read(document, "seed", result.seed);
  read(document, "feed_paused", result.feed_paused);
  if (auto control = document.find("control"); control != document.end()) {
    read(*control, "enabled", result.control.enabled);
    read(*control, "port", result.control.port);
  }
  read(document, "rates", result.rates);
  // items() of an object runs in key order with nlohmann::json, so symbols and groups are stored
  // sorted by name, not in file order.
  for (const auto& [name, item] : document.at("symbols").items()) result.symbols.push_back(parse_symbol(name, item));
  for (const auto& [name, item] : document.at("groups").items()) result.groups.push_back(parse_group(name, item));
  for (const auto& [login, item] : document.at("accounts").items()) {
    user_record user;
    // A key that is not a number makes stoull throw std::invalid_argument, which is not a
    // json::exception, so it leaves load_world unwrapped.
    user.login = std::stoull(login);
    user.group = item.at("group").get<std::string>();
    const group_config* group = result.find_group(user.group);
    if (!group) throw std::runtime_error("account " + login + " has an unknown group");
    // The account takes its group's leverage unless its own entry sets one.
    user.leverage = group->leverage;
    read(item, "name", user.name);
    read(item, "leverage", user.leverage);
    read(item, "balance", user.balance);
    read(item, "credit", user.credit);
    result.accounts.push_back(user);
  }
  return result;
}

world load_world(const std::filesystem::path& data_folder) {
  json document = default_world_json();
  const auto file = data_folder / "world.json";
  // Without a world file the built-in document is used as it stands.
  if (std::filesystem::exists(file)) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    try {
      // Objects merge key by key, a null removes its key, and arrays or other values replace:
      // {"symbols": {"EURUSD": {"spread": 20}}} changes only that symbol's spread, while a new
      // hidden list replaces the old one.
      document.merge_patch(json::parse(in));
    } catch (const json::exception& error) {
      throw std::runtime_error(file.string() + ": " + error.what());
    }
  }
  try {
    return parse_world(document);
  } catch (const json::exception& error) {
    throw std::runtime_error("invalid world: " + std::string(error.what()));
  }
}

}  // namespace sim
