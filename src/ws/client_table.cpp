/*
 * Keeps several indexes over the same registrations under one shared mutex: records by login then
 * connection, the logins of each connection, expiries in time order, numberings by connection, and
 * the connections still waiting to register by opening time. register_client moves a connection
 * out of the waiting indexes and into the others. erase_record is the single path that takes a
 * record out of every index, and it reports when the connection's last record is gone; expire,
 * drop_refused and remove all go through it. Readers take the lock shared and return copies.
 */
#include "ws/client_table.h"

#include <mutex>

namespace api {

// Takes no lock: callers already hold clients_lock. A record expiring exactly at `now` is left
// out, which matches expire, since that drops entries whose expiry is <= now.
std::vector<ws_client> client_table::live(const connection_map& connections, wall_clock::time_point now) {
  std::vector<ws_client> copies;
  copies.reserve(connections.size());
  for (const auto& [key, client] : connections) {
    if (now < client.expires) copies.push_back(client);
  }
  return copies;
}

void client_table::open(const web::websocket_ptr& connection, steady_clock::time_point opened) {
  std::unique_lock lock(clients_lock);
  // A second open of the same connection keeps its first opening time, so its place in the overdue
  // order does not move.
  if (!opened_at.emplace(connection.get(), opened).second) return;
  waiting.emplace(std::pair(opened, connection.get()), connection);
}

bool client_table::register_client(std::uint64_t login, const web::websocket_ptr& connection, symbol_set symbols,
                                   wall_clock::time_point expires, sequence_request sequence,
                                   std::shared_ptr<held_events> held, std::shared_ptr<const std::string> token) {
  // True only when a buffer was passed in. It turns false below when the record's earlier catch-up
  // is still holding and is kept instead, so the caller learns that its buffer went unused.
  bool taken = held != nullptr;
  ws_client record{login,           connection, std::make_shared<const symbol_set>(std::move(symbols)),
                   expires,         nullptr,    std::move(held),
                   std::move(token)};
  std::unique_lock lock(clients_lock);
  // Decided under the lock, so two registrations of one connection under different logins cannot
  // each create a separate numbering.
  record.sequence = numbering(connection, sequence);
  if (const auto wait = opened_at.find(connection.get()); wait != opened_at.end()) {
    waiting.erase(std::pair(wait->second, connection.get()));
    opened_at.erase(wait);
  }
  auto& records = clients[login];
  if (const auto old = records.find(connection.get()); old != records.end()) {
    // The old expiry entry must go; left in place, it would later make expire drop the renewed
    // record at the old time.
    expiries.erase(expiry{old->second.expires, connection.get(), login});
    if (old->second.held && old->second.held->holding()) {
      record.held = old->second.held;
      taken = false;
    }
  }
  // A token with no expiry gets no entry, so expire never reaches the record.
  if (expires != wall_clock::time_point::max()) expiries.emplace(expires, connection.get(), login);
  records.insert_or_assign(connection.get(), std::move(record));
  logins_of[connection.get()].insert(login);
  return taken;
}

std::shared_ptr<message_sequence> client_table::numbering(const web::websocket_ptr& connection,
                                                          sequence_request request) {
  auto known = sequences.find(connection.get());
  // No request: the connection keeps whatever numbering an earlier registration started, or stays
  // unnumbered.
  if (!request) return known == sequences.end() ? nullptr : known->second.second;
  if (known != sequences.end()) {
    // A repeated request changes only the period; the counter carries on, so the client never sees
    // numbers restart.
    known->second.second->set_heartbeat(*request);
    return known->second.second;
  }
  auto sequence = std::make_shared<message_sequence>(*request);
  sequences.emplace(connection.get(), std::pair(connection, sequence));
  // The records of the connection under other logins are numbered too.
  if (const auto registered = logins_of.find(connection.get()); registered != logins_of.end()) {
    for (const std::uint64_t login : registered->second) clients.at(login).at(connection.get()).sequence = sequence;
  }
  return sequence;
}

// Runs with the lock held. A missing login or record is skipped, but the login is still taken out
// of the connection's set.
bool client_table::erase_record(std::uint64_t login, connection_key connection) {
  if (const auto entry = clients.find(login); entry != clients.end()) {
    if (const auto record = entry->second.find(connection); record != entry->second.end()) {
      expiries.erase(expiry{record->second.expires, connection, login});
      entry->second.erase(record);
    }
    // An emptied login entry is removed, so all() and clients_of no longer see that login.
    if (entry->second.empty()) clients.erase(entry);
  }
  const auto registered = logins_of.find(connection);
  if (registered == logins_of.end()) return false;
  registered->second.erase(login);
  if (!registered->second.empty()) return false;
  logins_of.erase(registered);
  // Dropping the numbering with the last record means that a later registration of the connection
  // gets a fresh message_sequence.
  sequences.erase(connection);
  return true;
}

void client_table::remove(const web::websocket_connection* connection) {
  std::unique_lock lock(clients_lock);
  if (const auto wait = opened_at.find(connection); wait != opened_at.end()) {
    waiting.erase(std::pair(wait->second, connection));
    opened_at.erase(wait);
  }
  const auto registered = logins_of.find(connection);
  // A connection that never registered has no records; forgetting its wait above was all there was
  // to do.
  if (registered == logins_of.end()) return;
  // Copied: erasing the last record erases the set itself.
  const std::unordered_set<std::uint64_t> logins = registered->second;
  for (const std::uint64_t login : logins) erase_record(login, connection);
}

std::vector<web::websocket_ptr> client_table::expire(wall_clock::time_point now) {
  std::vector<web::websocket_ptr> bare;
  std::unique_lock lock(clients_lock);
  // expiries sorts by time first, so the loop stops at the first future entry: with expiries at 10
  // and 20 and now at 15, only the first is dropped.
  while (!expiries.empty() && std::get<0>(*expiries.begin()) <= now) {
    const auto [expires, connection, login] = *expiries.begin();
    // Held across the erase, which lets go of the table's handle.
    web::websocket_ptr handle = clients.at(login).at(connection).connection;
    // A connection that still stands under another login stays open and is not returned.
    if (erase_record(login, connection)) bare.push_back(std::move(handle));
  }
  return bare;
}

std::vector<web::websocket_ptr> client_table::drop_refused(
    const std::function<bool(const std::string& token)>& refused) {
  using checked_record = std::tuple<std::uint64_t, connection_key, std::shared_ptr<const std::string>>;
  std::vector<checked_record> checked;
  {
    std::shared_lock lock(clients_lock);
    for (const auto& [login, connections] : clients) {
      for (const auto& [key, client] : connections) {
        // Records without a token are never checked again.
        if (client.token) checked.emplace_back(login, key, client.token);
      }
    }
  }
  // Verified without the lock: a token that must be verified afresh (new
  // keys) costs a signature check, and the delivery loops must not wait.
  std::erase_if(checked, [&](const checked_record& record) { return !refused(*std::get<2>(record)); });
  std::vector<web::websocket_ptr> bare;
  std::unique_lock lock(clients_lock);
  // The exclusive lock is taken afresh, and the table may have changed while `refused` ran, hence
  // the checks below.
  for (const auto& [login, key, token] : checked) {
    const auto entry = clients.find(login);
    if (entry == clients.end()) continue;
    const auto record = entry->second.find(key);
    // Gone meanwhile, or registered again with another token.
    if (record == entry->second.end() || record->second.token != token) continue;
    web::websocket_ptr handle = record->second.connection;
    if (erase_record(login, key)) bare.push_back(std::move(handle));
  }
  return bare;
}

std::vector<web::websocket_ptr> client_table::overdue(steady_clock::time_point cutoff) {
  std::vector<web::websocket_ptr> late;
  std::unique_lock lock(clients_lock);
  // waiting sorts by opening time first, so the oldest connections come first; one opened exactly
  // at `cutoff` is kept.
  while (!waiting.empty() && waiting.begin()->first.first < cutoff) {
    // The handle is moved out before the entry is erased, so the returned pointer keeps the
    // connection alive until the caller closes it.
    late.push_back(std::move(waiting.begin()->second));
    opened_at.erase(waiting.begin()->first.second);
    waiting.erase(waiting.begin());
  }
  return late;
}

std::vector<ws_client> client_table::clients_of(std::uint64_t login, wall_clock::time_point now) const {
  std::shared_lock lock(clients_lock);
  const auto entry = clients.find(login);
  // Records that are expired but not yet swept are filtered out here, so delivery to them stops at
  // their expiry even before expire runs.
  return entry == clients.end() ? std::vector<ws_client>{} : live(entry->second, now);
}

std::optional<ws_client> client_table::record_of(std::uint64_t login,
                                                 const web::websocket_connection* connection) const {
  std::shared_lock lock(clients_lock);
  const auto entry = clients.find(login);
  if (entry == clients.end()) return std::nullopt;
  const auto record = entry->second.find(connection);
  if (record == entry->second.end()) return std::nullopt;
  // A copy, and unlike clients_of it is not filtered by expiry.
  return record->second;
}

std::vector<std::pair<web::websocket_ptr, std::shared_ptr<message_sequence>>> client_table::sequenced() const {
  std::shared_lock lock(clients_lock);
  std::vector<std::pair<web::websocket_ptr, std::shared_ptr<message_sequence>>> numbered;
  numbered.reserve(sequences.size());
  // Each entry carries its own connection handle, so heartbeats can be sent after the lock is
  // released.
  for (const auto& [key, entry] : sequences) numbered.push_back(entry);
  return numbered;
}

std::vector<std::pair<std::uint64_t, std::vector<ws_client>>> client_table::all(wall_clock::time_point now) const {
  std::shared_lock lock(clients_lock);
  std::vector<std::pair<std::uint64_t, std::vector<ws_client>>> table;
  table.reserve(clients.size());
  for (const auto& [login, connections] : clients) {
    auto records = live(connections, now);
    // Logins whose records have all expired are left out.
    if (!records.empty()) table.emplace_back(login, std::move(records));
  }
  return table;
}

}  // namespace api
