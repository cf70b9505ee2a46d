#pragma once
// The answer of GET /v1/symbols, kept per group. What a group may see of the
// trade server's symbols does not change while the connection to the server
// lasts (the Manager API library itself answers configuration reads from
// what it read once connected), and trades change none of it, so the text is
// written once per group and connection. A request then costs one read of
// the account's group and one lookup here, under one reader lock, instead of
// two configuration reads, two symbol copies and the JSON text per symbol.
//
// An entry is tagged with the manager's connection count read before its
// symbols were: a reconnect in between, or any later one, leaves it stale,
// and the next request writes it afresh. Memory stays bounded: at most
// max_groups groups are kept; any other group is written on every request.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "mt5/mt5_manager.h"

namespace api {

class symbol_lists {
 public:
  static constexpr std::size_t max_groups = 256;

  explicit symbol_lists(std::shared_ptr<korvex::mt5_manager> manager);

  // Appends the login's answer to `out`; throws what the manager's reads
  // throw (an unknown login, a group the server does not have).
  void append_text_for(std::uint64_t login, std::string& out);

 private:
  struct text_hash {
    using is_transparent = void;
    std::size_t operator()(std::u16string_view text) const { return std::hash<std::u16string_view>{}(text); }
  };
  struct written {
    std::uint64_t connection = 0;
    std::string text;
  };

  // Appends the group's text to `out` when it was written under this
  // connection; false when it was not.
  bool append_kept(std::u16string_view group, std::uint64_t connection, std::string& out) const;
  void keep(const std::u16string& group, written entry);

  const std::shared_ptr<korvex::mt5_manager> manager_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::u16string, written, text_hash, std::equal_to<>> groups_;
};

}  // namespace api
