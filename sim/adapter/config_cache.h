#pragma once
// The trade server's symbol and group configuration as this manager has read
// it. A server's configuration does not change while it runs, so it is read
// once per connection and configuration reads are answered from here, the
// way the platform's library answers them from the configuration it holds
// once connected. Without it every symbol read copied and converted the
// server's whole symbol list, or went over the network when remote.
//
// Everything is forgotten when the connection comes or goes: a reconnect may
// reach a server started with another configuration. A read that was loading
// while that happened keeps its answer to itself.
//
// Memory stays bounded whatever names a caller asks for: per-group views are
// kept only for the server's own symbols and for a limited number of groups,
// and a group's settings only when the server has that group.

#include "adapter/account_objects.h"
#include "adapter/symbol_object.h"
#include "adapter/trade_backend.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sim {

class config_cache {
 public:
  // Groups whose views and settings are kept; reads for any other group are
  // answered by the server each time.
  static constexpr std::size_t max_groups = 256;

  // The reads fill `target` and answer whether the server has what was
  // asked; they may throw backend_error while loading.
  std::size_t symbol_count(trade_backend& server);
  bool symbol_at(trade_backend& server, std::size_t position, symbol_object& target);
  // The symbol with the group's settings; false when the group cannot see it.
  bool symbol_for_group(trade_backend& server, std::u16string_view symbol, std::u16string_view group,
                        symbol_object& target);
  bool group(trade_backend& server, std::u16string_view name, group_object& target);

  // The connection came or went.
  void forget();

 private:
  struct text_hash {
    using is_transparent = void;
    std::size_t operator()(std::u16string_view text) const { return std::hash<std::u16string_view>{}(text); }
  };
  template <typename Value>
  using text_map = std::unordered_map<std::u16string, Value, text_hash, std::equal_to<>>;

  struct symbol_list {
    std::vector<symbol_object> symbols;
    text_map<std::size_t> positions;  // name to index in symbols
  };
  // What one group sees of each of the server's symbols: nothing when hidden.
  using group_view = text_map<std::optional<symbol_object>>;

  std::shared_ptr<const symbol_list> symbols(trade_backend& server);
  bool room_for(std::u16string_view group) const;

  // Readers on the I/O threads share it; only a load takes it alone.
  std::shared_mutex mutex_;
  std::uint64_t generation_ = 0;  // advanced by forget()
  std::shared_ptr<const symbol_list> symbols_;
  text_map<group_view> views_;
  text_map<group_object> groups_;
};

}  // namespace sim
