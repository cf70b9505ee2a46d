#pragma once
// A bounded table of small per-key states (a client address's bucket, a
// login's lease) for the request path: a look-up under a shared lock of one
// of many shards, so requests of different keys rarely meet on a lock.

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace web {

template <class Cell>
class keyed_cells {
 public:
  // At most about `max_keys` cells are kept.
  explicit keyed_cells(std::size_t max_keys) : max_per_shard_(std::max<std::size_t>(1, max_keys / shard_count)) {}

  // Calls `use` with the key's cell (a new one when the key is not there) and
  // returns what it returns; the cell stays in the table during the call. A
  // full shard first forgets the cells that `idle` names (forgetting them
  // must change nothing), then, past the bound with every cell in use, one
  // cell anyway: a flood of keys can never buy more memory.
  template <class Use, class Idle>
  auto visit(std::string_view key, Use&& use, Idle&& idle) {
    shard& s = shards_[hash{}(key) % shard_count];
    {
      std::shared_lock lock(s.mutex);
      if (auto it = s.cells.find(key); it != s.cells.end()) return use(it->second);
    }
    std::unique_lock lock(s.mutex);
    return use(insert(s, key, idle));
  }

  std::size_t size() const {
    std::size_t total = 0;
    for (const auto& s : shards_) {
      std::shared_lock lock(s.mutex);
      total += s.cells.size();
    }
    return total;
  }

 private:
  struct hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<Cell>, hash, std::equal_to<>> cells;
  };
  static constexpr std::size_t shard_count = 32;

  template <class Idle>
  const std::shared_ptr<Cell>& insert(shard& s, std::string_view key, Idle& idle) {
    if (auto it = s.cells.find(key); it != s.cells.end()) return it->second;
    if (s.cells.size() >= max_per_shard_) {
      std::erase_if(s.cells, [&idle](const auto& entry) { return idle(*entry.second); });
      if (s.cells.size() >= max_per_shard_) s.cells.erase(s.cells.begin());
    }
    return s.cells.emplace(std::string(key), std::make_shared<Cell>()).first->second;
  }

  std::size_t max_per_shard_;
  std::array<shard, shard_count> shards_;
};

}  // namespace web
