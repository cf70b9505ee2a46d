/*
 * Answers name lookups on the world's symbol and group lists and what a group may trade. sighted()
 * is the shared test that both names exist and the symbol is not on the group's hidden list;
 * visible_to() reports only that, and symbol_for_group() copies the symbol and lays the group's
 * override over the copy. session_open() checks a time against the symbol's weekly windows.
 */
#include "engine/world/world.h"

#include <algorithm>

namespace sim {

namespace {

// Linear scan for the first item whose member equals key, so with duplicate names the earliest
// wins; the pointer lasts only while the vector is unchanged.
template <typename T, typename Key, typename Field>
const T* find_by(const std::vector<T>& items, const Key& key, Field field) {
  auto it = std::find_if(items.begin(), items.end(), [&](const T& item) { return item.*field == key; });
  return it == items.end() ? nullptr : &*it;
}

// The symbol and the group's settings, when both exist and the group can
// see the symbol.
struct sighting {
  const symbol_config* symbol;
  const group_config* group;
};
std::optional<sighting> sighted(const world& config, const std::string& symbol, const std::string& group) {
  const symbol_config* found = config.find_symbol(symbol);
  const group_config* settings = config.find_group(group);
  if (!found || !settings) return std::nullopt;
  const auto& hidden = settings->hidden_symbols;
  if (std::find(hidden.begin(), hidden.end(), symbol) != hidden.end()) return std::nullopt;
  return sighting{found, settings};
}

}  // namespace

const symbol_config* world::find_symbol(const std::string& name) const {
  return find_by(symbols, name, &symbol_config::name);
}

const group_config* world::find_group(const std::string& name) const {
  return find_by(groups, name, &group_config::name);
}

bool world::visible_to(const std::string& symbol, const std::string& group) const {
  return sighted(*this, symbol, group).has_value();
}

std::optional<symbol_config> world::symbol_for_group(const std::string& symbol, const std::string& group) const {
  const auto seen = sighted(*this, symbol, group);
  if (!seen) return std::nullopt;
  symbol_config result = *seen->symbol;
  const group_config* settings = seen->group;
  // spread_diff is replaced whenever the group has an entry for the symbol, even one that sets
  // only volumes, while each volume limit keeps the symbol's own value unless the entry sets it.
  if (auto it = settings->overrides.find(symbol); it != settings->overrides.end()) {
    const symbol_override& change = it->second;
    result.spread_diff = change.spread_diff;
    result.volume_min = change.volume_min.value_or(result.volume_min);
    result.volume_max = change.volume_max.value_or(result.volume_max);
    result.volume_step = change.volume_step.value_or(result.volume_step);
  }
  return result;
}

bool session_open(const symbol_config& symbol, std::int64_t time) {
  if (symbol.sessions.empty()) return true;
  // Floor division, so negative times fall on the previous day: time -1 gives days -1 and minute
  // (-1 + 86400) / 60 = 1439.
  const std::int64_t days = time >= 0 ? time / 86400 : (time - 86399) / 86400;
  const int weekday = static_cast<int>((days + 4) % 7);  // 1970-01-01 was a Thursday
  const int minute_of_day = static_cast<int>((time - days * 86400) / 60);
  // A window covers minutes from open up to, not including, close on its own weekday only; Sunday
  // is 0, so days 4 gives (4 + 4) % 7 = 1, a Monday.
  return std::any_of(symbol.sessions.begin(), symbol.sessions.end(), [&](const session_window& window) {
    return window.day == weekday && minute_of_day >= window.open_minute && minute_of_day < window.close_minute;
  });
}

}  // namespace sim
