#pragma once
// Every open WebSocket connection: those that registered, grouped by the
// login they stand under, and those still waiting to register. A connection
// may stand under several logins, each with its own symbol set and with the
// expiry of the token that put it there. The delivery loops read copies of
// the records, so they never hold the lock while they build or send
// messages.

#include "web/websocket.h"
#include "ws/held_events.h"
#include "ws/message_sequence.h"
#include "ws/token_expiry.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace api {

using symbol_set = std::unordered_set<std::string>;
using steady_clock = std::chrono::steady_clock;

struct ws_client {
  std::uint64_t login = 0;
  web::websocket_ptr connection;
  // Replaced whole on re-registration, never changed in place, so a copy of
  // the record may be read without the lock.
  std::shared_ptr<const symbol_set> symbols;
  // From this instant the record receives nothing: the token that made it
  // has expired.
  wall_clock::time_point expires = wall_clock::time_point::max();
  // The numbering of the connection's messages, shared by all its records;
  // null while no registration of the connection asked for it.
  std::shared_ptr<message_sequence> sequence;
  // The live events held while this registration catches up on what it
  // missed; null when it did not ask to.
  std::shared_ptr<held_events> held;
  // The token that made the record, checked again while it stands (null:
  // never checked).
  std::shared_ptr<const std::string> token;
};

// What a registration asks of its connection beyond the events: numbered
// messages with heartbeats of this period, or nothing.
using sequence_request = std::optional<std::chrono::milliseconds>;

class client_table {
 public:
  // A connection that has not registered yet, opened at `opened`.
  void open(const web::websocket_ptr& connection, steady_clock::time_point opened);
  // Adds the connection under the login, or replaces its symbol set and
  // expiry when it stands there already. Its records under other logins stay
  // as they are, but for the numbering: once a registration asks for it,
  // every message of the connection is numbered, from then until it
  // closes (a later request only changes the heartbeat period). `held`
  // starts holding the record's live events for a catch-up; while one
  // catch-up of the record holds, a new registration keeps it and `held` is
  // not used. True when `held` was taken. `token` is kept to be checked
  // again while the record stands.
  bool register_client(std::uint64_t login, const web::websocket_ptr& connection, symbol_set symbols,
                       wall_clock::time_point expires = wall_clock::time_point::max(),
                       sequence_request sequence = std::nullopt, std::shared_ptr<held_events> held = nullptr,
                       std::shared_ptr<const std::string> token = nullptr);
  // Forgets the connection: every record of it, or its wait to register.
  void remove(const web::websocket_connection* connection);

  // Drops the records whose token has expired by `now`; the connections
  // that stood under nothing else are returned, to be closed.
  std::vector<web::websocket_ptr> expire(wall_clock::time_point now);
  // Drops the records whose token `refused` now says no to (revoked, or its
  // key gone), asked without the lock; the connections that stood under
  // nothing else are returned, to be closed.
  std::vector<web::websocket_ptr> drop_refused(const std::function<bool(const std::string& token)>& refused);
  // Stops tracking the connections opened before `cutoff` that have not
  // registered, and returns them, to be closed.
  std::vector<web::websocket_ptr> overdue(steady_clock::time_point cutoff);

  // The records under one login that have not expired by `now` (none when
  // it has no connection).
  std::vector<ws_client> clients_of(std::uint64_t login, wall_clock::time_point now = wall_clock::now()) const;
  // The unexpired records of every login that has at least one.
  std::vector<std::pair<std::uint64_t, std::vector<ws_client>>> all(
      wall_clock::time_point now = wall_clock::now()) const;
  // The record of the connection under the login, expired or not.
  std::optional<ws_client> record_of(std::uint64_t login, const web::websocket_connection* connection) const;
  // The connections whose messages are numbered.
  std::vector<std::pair<web::websocket_ptr, std::shared_ptr<message_sequence>>> sequenced() const;

 private:
  using connection_key = const web::websocket_connection*;
  using connection_map = std::unordered_map<connection_key, ws_client>;
  // A registration that will expire, in order of expiry.
  using expiry = std::tuple<wall_clock::time_point, connection_key, std::uint64_t>;

  static std::vector<ws_client> live(const connection_map& connections, wall_clock::time_point now);
  // The connection's numbering after a registration that made `request`
  // (null when it has none); held by the lock.
  std::shared_ptr<message_sequence> numbering(const web::websocket_ptr& connection, sequence_request request);
  // Takes one record out of every index; true when it was the connection's
  // last.
  bool erase_record(std::uint64_t login, connection_key connection);

  mutable std::shared_mutex clients_lock;
  std::unordered_map<std::uint64_t, connection_map> clients;
  // The logins each connection stands under, so a close finds its records
  // without a scan of the whole table.
  std::unordered_map<connection_key, std::unordered_set<std::uint64_t>> logins_of;
  std::set<expiry> expiries;
  std::unordered_map<connection_key, std::pair<web::websocket_ptr, std::shared_ptr<message_sequence>>> sequences;
  // Connections waiting for their first good message, by opening time.
  std::map<std::pair<steady_clock::time_point, connection_key>, web::websocket_ptr> waiting;
  std::unordered_map<connection_key, steady_clock::time_point> opened_at;
};

}  // namespace api
