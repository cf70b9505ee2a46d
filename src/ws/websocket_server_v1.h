#pragma once
// The WebSocket endpoint /v1/ws. A client opens it, then sends its token and
// the symbols it watches; from then on it receives, every period, the ticks
// of those symbols and the order, position, deal, account, margin call and
// stop out events of the token's login, until that token expires (or is
// revoked, or its key leaves the key set). A good
// message (re)registers the connection silently; a bad one closes it with
// "quit", and so does the service when a connection has not registered in
// time or when the tokens of all its registrations have expired. A client
// that registers with "sequence": true gets every message numbered and a
// heartbeat whenever it has been sent nothing for a while; one that
// registers with "resume" first gets what it missed (ws/catch_up.h).

#include "http/rate_limits.h"
#include "http/read_pool.h"
#include "http/token_verifier.h"
#include "mt5/mt5_manager.h"
#include "web/log_guard.h"
#include "web/server.h"
#include "ws/client_message.h"
#include "ws/client_table.h"
#include "ws/periodic_loop.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace api {

class websocket_server_v1 {
 public:
  // Outgoing bytes a connection may have queued before it is closed. A
  // pass rarely queues more than a few hundred kilobytes for one connection
  // (a mass close of hundreds of positions); 1 MiB holds several such
  // passes for a client on a slow link, while a client that stops reading
  // costs the service at most this much before it is dropped.
  static constexpr std::size_t queue_limit = 1024 * 1024;
  // The largest message a connection may send until it has registered: a
  // token and a few thousand symbol names fit in it. A connection nobody
  // knows yet can make the service hold no more than this; once registered,
  // the server's message limit applies.
  static constexpr std::size_t registration_message_limit = 64 * 1024;
  // Time a connection has to send its first good message. A client sends
  // it right after the upgrade; a connection that says nothing only holds
  // a descriptor and memory.
  static constexpr std::chrono::seconds register_deadline{10};
  // How often connections past the deadline, and registrations whose token
  // expired, was revoked or lost its key, are looked for and closed: the
  // delay of such a close is at most this (events stop at the expiry
  // itself).
  static constexpr std::chrono::seconds lapse_period{1};
  // How often numbered connections are looked at for a due heartbeat: one
  // comes at most this late.
  static constexpr std::chrono::milliseconds heartbeat_check_period{100};

  // Starts the entity loop and the tick loop (periods in milliseconds, 0
  // meaning no pause) and registers the route on `app`, which must not run
  // yet. Also sets the app's WebSocket queue limit: this is its only
  // WebSocket endpoint. A registration pays a read of its login's
  // `limits` (none when null); one over the limit is closed with "quit".
  // Catch-ups run on `reads`, the workers of the REST history reads;
  // without it every resume ends in a gap marker.
  websocket_server_v1(web::server* app, std::shared_ptr<korvex::mt5_manager> manager,
                      std::uint32_t entity_trottling_time, std::uint32_t tick_trottling_time,
                      std::shared_ptr<const token_verifier> tokens, std::shared_ptr<login_limits> limits = nullptr,
                      std::shared_ptr<read_pool> reads = nullptr);
  // Stops and joins both loops. The server must have stopped by then: its
  // route calls into this object.
  ~websocket_server_v1() = default;
  websocket_server_v1(const websocket_server_v1&) = delete;
  websocket_server_v1& operator=(const websocket_server_v1&) = delete;

  bool on_accept(const web::request& request);
  void on_open(const web::websocket_ptr& connection);
  void on_message(const web::websocket_ptr& connection, const std::string& data, bool is_binary);
  void on_close(const web::websocket_ptr& connection, const std::string& reason);
  void on_error(const web::websocket_ptr& connection);
  // A message the web layer refused before it reached on_message (for
  // example one over the size limit): logged and closed like any other bad
  // message.
  void on_bad_message(const web::websocket_ptr& connection, const std::string& reason);

 private:
  client_table clients;
  std::shared_ptr<korvex::mt5_manager> manager;
  const std::shared_ptr<const token_verifier> tokens;
  const std::shared_ptr<login_limits> limits;
  const std::shared_ptr<read_pool> reads;
  // Only the symbols of the trade server can ever tick: other names are
  // not kept.
  symbol_set known_symbols(symbol_set chosen) const;
  // Closes with "quit" the connections that stayed unregistered too long
  // and those whose every registration has expired.
  void close_lapsed();
  // Runs the catch-up of the connection's registration under `login`, whose
  // live events are held from now on, on a reader thread.
  void start_catch_up(std::uint64_t login, const web::websocket_ptr& connection, const resume_point& point);
  void refuse(const web::websocket_ptr& connection, web::log_throttle& cause, const std::string& reason);

  // Each keeps its own period. Last: they start once everything above
  // exists, and stop (in the destructor) before any of it goes away.
  periodic_loop entity_thread;
  periodic_loop tick_thread;
  periodic_loop lapse_thread;
  periodic_loop heartbeat_thread;
};

}  // namespace api
