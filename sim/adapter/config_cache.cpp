/*
 * Serves symbol and group configuration from memory and loads it from the trade backend on first
 * use. Reads check the maps under a shared lock and return at once on a hit. On a miss they note
 * the generation, load from the server with no lock held, then take the lock alone to store the
 * result. A store happens only if forget() has not advanced the generation meanwhile. The shared
 * symbol list also decides which per-group symbol answers may be kept.
 */
#include "adapter/config_cache.h"

#include "adapter/mapping.h"
#include "adapter/text.h"

#include <mutex>

namespace sim {

namespace {

// The object as it is kept: its UTF-16 texts are what the interface hands
// out, so the UTF-8 copies in its numbers' record are dropped rather than
// copied on every read.
symbol_object prepared(const symbol_config& config) {
  symbol_object object;
  load(object, config);
  for (std::string* text : {&object.data.name, &object.data.path, &object.data.description, &object.data.currency_base,
                            &object.data.currency_profit, &object.data.currency_margin}) {
    text->clear();
    // clear() alone keeps the buffer's capacity, and shrink_to_fit is what actually gives the
    // memory back for each cached object.
    text->shrink_to_fit();
  }
  return object;
}

}  // namespace

std::shared_ptr<const config_cache::symbol_list> config_cache::symbols(trade_backend& server) {
  std::uint64_t generation = 0;
  {
    std::shared_lock lock(mutex_);
    if (symbols_) return symbols_;
    generation = generation_;
  }
  // The list is built outside the lock because server.symbols() may be slow. Two threads that miss
  // together both build one; only the first to store it is cached, and the other answers only its
  // own caller.
  auto list = std::make_shared<symbol_list>();
  for (const symbol_config& config : server.symbols()) {
    // The index is the size before push_back, so the third symbol maps to 2. With duplicate names,
    // emplace keeps the first index.
    list->positions.emplace(to_utf16(config.name), list->symbols.size());
    list->symbols.push_back(prepared(config));
  }
  std::unique_lock lock(mutex_);
  // If forget() ran during the load, the generation differs and the list is returned but not
  // cached.
  if (generation == generation_ && !symbols_) symbols_ = list;
  return list;
}

std::size_t config_cache::symbol_count(trade_backend& server) { return symbols(server)->symbols.size(); }

bool config_cache::symbol_at(trade_backend& server, std::size_t position, symbol_object& target) {
  const auto copy_from = [&](const symbol_list& list) {
    if (position >= list.symbols.size()) return false;
    target = list.symbols[position];
    return true;
  };
  {
    std::shared_lock lock(mutex_);
    // The copy is made while the shared lock is held; after a miss, the fallback loads or reuses
    // the list.
    if (symbols_) return copy_from(*symbols_);
  }
  return copy_from(*symbols(server));
}

bool config_cache::room_for(std::u16string_view group) const {
  // A group already kept always has room. A new group is added only while fewer than max_groups
  // are kept, so the 257th new group is answered by the server each time. Callers hold the lock
  // alone.
  return views_.find(group) != views_.end() || views_.size() < max_groups;
}

bool config_cache::symbol_for_group(trade_backend& server, std::u16string_view symbol, std::u16string_view group,
                                    symbol_object& target) {
  std::uint64_t generation = 0;
  {
    std::shared_lock lock(mutex_);
    if (auto view = views_.find(group); view != views_.end()) {
      if (auto entry = view->second.find(symbol); entry != view->second.end()) {
        // A cached empty answer means the group cannot see the symbol, so false is returned
        // without asking the server.
        if (!entry->second) return false;
        target = *entry->second;
        return true;
      }
    }
    generation = generation_;
  }
  // Only symbols in the server's own list are cached, so made-up names cannot grow the views. This
  // call may load, or throw, before the per-group query.
  const bool servers_own = symbols(server)->positions.count(symbol) != 0;
  std::optional<symbol_object> found;
  if (const auto config = server.symbol_for_group(to_utf8(std::u16string(symbol)), to_utf8(std::u16string(group)))) {
    found = prepared(*config);
  }
  if (servers_own) {
    std::unique_lock lock(mutex_);
    if (generation == generation_ && room_for(group)) {
      // A hidden symbol is cached too, as an empty optional. try_emplace keeps whatever another
      // thread stored first.
      views_[std::u16string(group)].try_emplace(std::u16string(symbol), found);
    }
  }
  if (!found) return false;
  target = std::move(*found);
  return true;
}

bool config_cache::group(trade_backend& server, std::u16string_view name, group_object& target) {
  std::uint64_t generation = 0;
  {
    std::shared_lock lock(mutex_);
    if (auto entry = groups_.find(name); entry != groups_.end()) {
      target = entry->second;
      return true;
    }
    generation = generation_;
  }
  const auto config = server.group(to_utf8(std::u16string(name)));
  // Groups the server lacks are never cached, so every such request goes to the server.
  if (!config) return false;
  group_object found;
  load(found, *config);
  {
    std::unique_lock lock(mutex_);
    if (generation == generation_ && groups_.size() < max_groups) groups_.try_emplace(std::u16string(name), found);
  }
  target = std::move(found);
  return true;
}

void config_cache::forget() {
  std::unique_lock lock(mutex_);
  // Advancing the generation makes any load still in flight skip its store.
  ++generation_;
  symbols_.reset();
  views_.clear();
  groups_.clear();
}

}  // namespace sim
