/*
 * Holds the simulator's built-in world as JSON text and parses it on request; load_world starts
 * from this document and merges the world file over it, so every key here is a default that a
 * world file may change or, by setting it to null, remove. Volumes are written in lots and become
 * units when parsed. The document sets the manager's credentials, the timings, the seed and the
 * control port, rates in US dollars, ten symbols, three groups with their leverage, margin levels,
 * hidden symbols and per-symbol overrides, and ten accounts spread over those groups.
 */
#include "engine/world/world_defaults.h"

namespace sim {

namespace {

// Volumes are in lots, swaps in points per lot and day, times in UTC.
constexpr const char* default_world_text = R"json({
  "manager": {"login": 1000, "password": "manager"},
  "connect_delay_ms": 0,
  "execution_delay_ms": 5,
  "swap_period_ms": 86400000,
  "bar_history_days": 30,
  "seed": 1,
  "feed_paused": false,
  "control": {"enabled": false, "port": 0},
  "rates": {"USD": 1.0, "EUR": 1.085, "GBP": 1.27, "JPY": 0.006614, "CHF": 1.13, "NOK": 0.0927},
  "symbols": {
    "EURUSD": {"path": "Forex\\Majors\\EURUSD", "description": "Euro vs US Dollar",
               "currency_base": "EUR", "currency_profit": "USD", "calc_mode": "forex",
               "digits": 5, "contract_size": 100000, "tick_size": 0.00001, "tick_value": 1.0,
               "spread": 10, "stops_level": 10, "swap_long": -7.2, "swap_short": 2.1,
               "start_price": 1.085, "volatility": 0.00004, "tick_interval_ms": 250},
    "GBPUSD": {"path": "Forex\\Majors\\GBPUSD", "description": "Great Britain Pound vs US Dollar",
               "currency_base": "GBP", "currency_profit": "USD", "calc_mode": "forex",
               "digits": 5, "contract_size": 100000, "tick_size": 0.00001, "tick_value": 1.0,
               "spread": 14, "stops_level": 10, "swap_long": -4.6, "swap_short": 0.8,
               "start_price": 1.27, "volatility": 0.00005, "tick_interval_ms": 300},
    "USDJPY": {"path": "Forex\\Majors\\USDJPY", "description": "US Dollar vs Japanese Yen",
               "currency_base": "USD", "currency_profit": "JPY", "calc_mode": "forex",
               "digits": 3, "contract_size": 100000, "tick_size": 0.001, "tick_value": 0.6614,
               "spread": 12, "stops_level": 10, "swap_long": 14.5, "swap_short": -26.3,
               "start_price": 151.2, "volatility": 0.00004, "tick_interval_ms": 350},
    "EURCHF": {"path": "Forex\\Crosses\\EURCHF", "description": "Euro vs Swiss Franc, unleveraged",
               "currency_base": "EUR", "currency_profit": "CHF", "calc_mode": "forex_no_leverage",
               "digits": 5, "contract_size": 100000, "tick_size": 0.00001, "tick_value": 1.13,
               "spread": 18, "stops_level": 20, "swap_long": -3.1, "swap_short": -1.2,
               "start_price": 0.9601, "volatility": 0.00003, "tick_interval_ms": 400},
    "EURNOK": {"path": "Forex\\Exotics\\EURNOK", "description": "Euro vs Norwegian Krone",
               "currency_base": "EUR", "currency_profit": "NOK", "calc_mode": "forex",
               "digits": 5, "contract_size": 100000, "tick_size": 0.00001, "tick_value": 0.0927,
               "spread": 120, "stops_level": 50, "start_price": 11.705, "feed": false},
    "XAUUSD": {"path": "Metals\\XAUUSD", "description": "Gold vs US Dollar",
               "currency_base": "XAU", "currency_profit": "USD", "currency_margin": "USD",
               "calc_mode": "cfd", "margin_rate": 0.02, "digits": 2, "contract_size": 100, "tick_size": 0.01,
               "tick_value": 1.0, "spread": 30, "stops_level": 50, "swap_long": -25.0,
               "swap_short": 8.0, "volume_max": 50, "start_price": 2350.0,
               "volatility": 0.00008, "tick_interval_ms": 300},
    "US500": {"path": "Indices\\US500", "description": "US 500 Cash Index",
              "currency_base": "USD", "currency_profit": "USD", "calc_mode": "cfd_index",
              "digits": 1, "contract_size": 1, "tick_size": 0.1, "tick_value": 0.1,
              "spread": 5, "stops_level": 20, "swap_long": -1.5, "swap_short": -0.5,
              "volume_min": 0.1, "volume_step": 0.1, "volume_max": 500,
              "start_price": 5210.0, "volatility": 0.00006, "tick_interval_ms": 300},
    "DE40": {"path": "Indices\\DE40", "description": "Germany 40 Index, exchange hours",
             "currency_base": "EUR", "currency_profit": "EUR", "calc_mode": "cfd_index",
             "digits": 1, "contract_size": 1, "tick_size": 0.1, "tick_value": 0.1,
             "spread": 10, "stops_level": 20, "volume_min": 0.1, "volume_step": 0.1,
             "volume_max": 500, "start_price": 18450.0, "volatility": 0.00006,
             "tick_interval_ms": 350,
             "sessions": [{"days": [1, 2, 3, 4, 5], "open": "07:00", "close": "21:00"}]},
    "BTCUSD": {"path": "Crypto\\BTCUSD", "description": "Bitcoin vs US Dollar",
               "currency_base": "BTC", "currency_profit": "USD", "currency_margin": "USD",
               "calc_mode": "cfd_leverage", "digits": 2, "contract_size": 1, "tick_size": 0.01,
               "tick_value": 0.01, "spread": 2500, "stops_level": 1000, "swap_long": -2000,
               "swap_short": -1000, "swap_rates": [1, 1, 1, 1, 1, 1, 1],
               "volume_max": 10, "start_price": 65000.0, "volatility": 0.0002,
               "tick_interval_ms": 200},
    "USOIL": {"path": "Energies\\USOIL", "description": "WTI Crude Oil Future",
              "currency_base": "USD", "currency_profit": "USD", "calc_mode": "futures",
              "digits": 2, "contract_size": 1000, "tick_size": 0.01, "tick_value": 10.0,
              "margin_initial": 1500, "spread": 4, "stops_level": 10, "swap_mode": "disabled",
              "volume_min": 1, "volume_step": 1, "volume_max": 100, "start_price": 78.5,
              "volatility": 0.0001, "tick_interval_ms": 400}
  },
  "groups": {
    "real\\standard": {"currency": "USD", "leverage": 100, "margin_call": 100, "stop_out": 50,
                       "commission_per_lot": 3.5},
    "real\\euro": {"currency": "EUR", "leverage": 30, "margin_call": 120, "stop_out": 60,
                   "hidden": ["BTCUSD", "USOIL"],
                   "overrides": {"EURUSD": {"spread_diff": 5},
                                 "XAUUSD": {"volume_min": 0.1, "volume_step": 0.1,
                                            "volume_max": 20}}},
    "demo\\pro": {"currency": "USD", "leverage": 500, "margin_call": 80, "stop_out": 30,
                  "hidden": ["EURNOK"], "overrides": {"BTCUSD": {"spread_diff": 500}}}
  },
  "accounts": {
    "10001": {"group": "real\\standard", "name": "Alice Archer", "balance": 10000},
    "10002": {"group": "real\\standard", "name": "Bruno Baker", "balance": 50000},
    "10003": {"group": "real\\standard", "name": "Chloe Carter", "balance": 2500},
    "10004": {"group": "real\\standard", "name": "Dmitri Dale", "balance": 100000},
    "10005": {"group": "real\\euro", "name": "Elena Engel", "balance": 10000},
    "10006": {"group": "real\\euro", "name": "Felix Franke", "balance": 25000},
    "10007": {"group": "real\\euro", "name": "Greta Graf", "balance": 5000},
    "10008": {"group": "demo\\pro", "name": "Hiro Hayashi", "balance": 1000},
    "10009": {"group": "demo\\pro", "name": "Ines Iglesias", "balance": 20000},
    "10010": {"group": "demo\\pro", "name": "Jonas Jensen", "balance": 500000}
  }
})json";

}  // namespace

// The text is parsed anew on each call, so every caller gets its own document to patch.
// journal_sync is absent from the text, so the world's own default applies unless the world file
// sets it. Within the text, a group name such as real\\standard is read as one backslash between
// its parts, and accounts name their group that way. EURNOK has feed false and no volatility. DE40
// alone has a session, Monday to Friday from minute 420 to 1260, so session_open limits only its
// trading.
nlohmann::json default_world_json() { return nlohmann::json::parse(default_world_text); }

}  // namespace sim
