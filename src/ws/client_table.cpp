#include "ws/client_table.h"

#include <mutex>

namespace api {
namespace {

std::vector<ws_client> records(const std::unordered_map<const web::websocket_connection*, ws_client>& connections) {
  std::vector<ws_client> copies;
  copies.reserve(connections.size());
  for (const auto& [key, client] : connections) copies.push_back(client);
  return copies;
}

}  // namespace

void client_table::register_client(std::uint64_t login, const web::websocket_ptr& connection, symbol_set symbols) {
  ws_client record{login, connection, std::make_shared<const symbol_set>(std::move(symbols))};
  std::unique_lock lock(clients_lock);
  clients[login].insert_or_assign(connection.get(), std::move(record));
  logins_of[connection.get()].insert(login);
}

void client_table::remove(const web::websocket_connection* connection) {
  std::unique_lock lock(clients_lock);
  const auto registered = logins_of.find(connection);
  if (registered == logins_of.end()) return;
  for (const std::uint64_t login : registered->second) {
    const auto entry = clients.find(login);
    if (entry == clients.end()) continue;
    entry->second.erase(connection);
    if (entry->second.empty()) clients.erase(entry);
  }
  logins_of.erase(registered);
}

std::vector<ws_client> client_table::clients_of(std::uint64_t login) const {
  std::shared_lock lock(clients_lock);
  const auto entry = clients.find(login);
  return entry == clients.end() ? std::vector<ws_client>{} : records(entry->second);
}

std::vector<std::pair<std::uint64_t, std::vector<ws_client>>> client_table::all() const {
  std::shared_lock lock(clients_lock);
  std::vector<std::pair<std::uint64_t, std::vector<ws_client>>> table;
  table.reserve(clients.size());
  for (const auto& [login, connections] : clients) table.emplace_back(login, records(connections));
  return table;
}

}  // namespace api
