#pragma once
// The configuration of a simulated trade server: its symbols, groups,
// accounts, the manager's credentials and the timing of its behaviour.

#include "engine/records.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// Whether the symbol's sessions allow trading at a time in seconds.
bool session_open(const symbol_config& symbol, std::int64_t time);

struct control_settings {
  bool enabled = false;
  std::uint16_t port = 0;  // 0: an ephemeral port
};

struct world {
  std::uint64_t manager_login = 1000;
  std::string manager_password = "manager";
  std::uint32_t connect_delay_ms = 0;
  std::uint32_t execution_delay_ms = 5;
  std::int64_t swap_period_ms = 24LL * 3600 * 1000;  // one simulated day
  bool journal_sync = true;                          // results wait until their changes are on disk
  std::uint32_t bar_history_days = 30;
  std::uint64_t seed = 1;
  bool feed_paused = false;  // the feed starts paused (the control interface resumes it)
  control_settings control;
  std::vector<symbol_config> symbols;
  std::vector<group_config> groups;
  std::vector<user_record> accounts;
  // Value of one unit of each currency in US dollars, for currencies that
  // no symbol with a price quotes.
  std::map<std::string, double> rates;

  const symbol_config* find_symbol(const std::string& name) const;
  const group_config* find_group(const std::string& name) const;
  // The symbol as the group sees it (spread difference and volume limits
  // applied); nothing when the symbol is unknown or hidden from the group.
  std::optional<symbol_config> symbol_for_group(const std::string& symbol, const std::string& group) const;
  // Whether the group can see the symbol, without building its settings.
  bool visible_to(const std::string& symbol, const std::string& group) const;
};

}  // namespace sim
