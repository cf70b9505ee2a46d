#include "ws/websocket_server_v1.h"

#include "http/verify_token.h"
#include "metrics/gateway_metrics.h"
#include "ws/client_message.h"
#include "ws/event_fanout.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <exception>
#include <utility>

namespace api {

websocket_server_v1::websocket_server_v1(web::server* app, std::shared_ptr<korvex::mt5_manager> manager,
                                         std::uint32_t entity_trottling_time, std::uint32_t tick_trottling_time,
                                         std::string token_issuer, std::string token_key)
    : manager(std::move(manager)),
      token_issuer(std::move(token_issuer)),
      token_key(std::move(token_key)),
      entity_thread("websocket entity loop", std::chrono::milliseconds(entity_trottling_time),
                    [this] { send_entity_events(this->manager->events(), clients); }),
      tick_thread("websocket tick loop", std::chrono::milliseconds(tick_trottling_time),
                  [this] { send_ticks(*this->manager, clients); }) {
  app->settings().websocket_queue_limit = queue_limit;
  app->websocket("/v1/ws", {
                               [this](const web::request& request) { return on_accept(request); },
                               [this](const web::websocket_ptr& connection) { on_open(connection); },
                               [this](const web::websocket_ptr& connection, const std::string& data,
                                      bool is_binary) { on_message(connection, data, is_binary); },
                               [this](const web::websocket_ptr& connection, const std::string& reason) {
                                 on_close(connection, reason);
                               },
                               [this](const web::websocket_ptr& connection) { on_error(connection); },
                           });
}

// The upgrade carries no token: authentication happens per message.
bool websocket_server_v1::on_accept(const web::request&) { return true; }

void websocket_server_v1::on_open(const web::websocket_ptr&) { korvex::metrics::websockets().connections.add(1); }

void websocket_server_v1::on_message(const web::websocket_ptr& connection, const std::string& data,
                                     bool is_binary) {
  try {
    client_message message = parse_client_message(data, is_binary);
    const std::uint64_t login = verify_token(message.token, token_issuer, token_key);
    clients.register_client(login, connection, std::move(message.symbols));
    korvex::metrics::websockets().registrations.add();
  } catch (const std::exception& error) {
    spdlog::error("websocket input message error: {}", error.what());
    connection->close("quit");
  }
}

// The layer calls back with a connection for the last time here, and keeps
// no promise about the connection afterwards: its records go now.
void websocket_server_v1::on_close(const web::websocket_ptr& connection, const std::string& reason) {
  clients.remove(connection.get());
  korvex::metrics::websockets().connections.add(-1);
  if (reason == web::send_queue_overflow) korvex::metrics::websockets().slow_consumer_closes.add();
}

void websocket_server_v1::on_error(const web::websocket_ptr& connection) {
  clients.remove(connection.get());
  korvex::metrics::websockets().connections.add(-1);
}

}  // namespace api
