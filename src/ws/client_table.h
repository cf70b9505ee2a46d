#pragma once
// Every registered WebSocket connection, grouped by the login it stands
// under. A connection may stand under several logins, each with its own
// symbol set. The delivery loops read copies of the records, so they never
// hold the lock while they build or send messages.

#include "web/websocket.h"

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace api {

using symbol_set = std::unordered_set<std::string>;

struct ws_client {
  std::uint64_t login = 0;
  web::websocket_ptr connection;
  // Replaced whole on re-registration, never changed in place, so a copy of
  // the record may be read without the lock.
  std::shared_ptr<const symbol_set> symbols;
};

class client_table {
 public:
  // Adds the connection under the login, or replaces its symbol set when it
  // stands there already. Its records under other logins stay as they are.
  void register_client(std::uint64_t login, const web::websocket_ptr& connection, symbol_set symbols);
  // Removes every record of the connection.
  void remove(const web::websocket_connection* connection);

  // The records under one login (none when it has no connection).
  std::vector<ws_client> clients_of(std::uint64_t login) const;
  // The records of every login that has at least one connection.
  std::vector<std::pair<std::uint64_t, std::vector<ws_client>>> all() const;

 private:
  using connection_key = const web::websocket_connection*;

  mutable std::shared_mutex clients_lock;
  std::unordered_map<std::uint64_t, std::unordered_map<connection_key, ws_client>> clients;
  // The logins each connection stands under, so a close finds its records
  // without a scan of the whole table.
  std::unordered_map<connection_key, std::unordered_set<std::uint64_t>> logins_of;
};

}  // namespace api
