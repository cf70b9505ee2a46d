/*
 * Serves /v1/ws. The constructor starts four periodic loops and routes the web layer's callbacks
 * to this object. A new connection gets a small message limit and an entry in `clients`. A good
 * message verifies its token, pays the login's read limit, registers the login with its known
 * symbols, lifts the limit and may start a catch-up on the read pool. Every failure closes the
 * connection with "quit" after a throttled log line. The lapse loop closes overdue, expired and
 * refused registrations, and on_close and on_error drop the connection's records.
 */
#include "ws/websocket_server_v1.h"

#include "http/token_verifier.h"
#include "metrics/gateway_metrics.h"
#include "ws/catch_up.h"
#include "ws/client_message.h"
#include "ws/event_fanout.h"
#include "ws/refusal_text.h"
#include "ws/token_expiry.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <iterator>
#include <utility>

namespace api {
namespace {

// Client-caused lines, held to one a second per cause so that no client can
// flood the log.
web::log_throttle bad_json;
web::log_throttle bad_token;
web::log_throttle bad_frame;  // empty, binary, or refused by the web layer
web::log_throttle failed_registration;
web::log_throttle over_limit;

}  // namespace

websocket_server_v1::websocket_server_v1(web::server* app, std::shared_ptr<korvex::mt5_manager> manager,
                                         std::uint32_t entity_trottling_time, std::uint32_t tick_trottling_time,
                                         std::shared_ptr<const token_verifier> tokens,
                                         std::shared_ptr<login_limits> limits, std::shared_ptr<read_pool> reads)
    : manager(std::move(manager)),
      tokens(std::move(tokens)),
      limits(std::move(limits)),
      reads(std::move(reads)),
      entity_thread("websocket entity loop", std::chrono::milliseconds(entity_trottling_time),
                    [this] { send_entity_events(this->manager->events(), clients); }),
      tick_thread("websocket tick loop", std::chrono::milliseconds(tick_trottling_time),
                  [this] { send_ticks(*this->manager, clients); }),
      lapse_thread("websocket lapse loop", lapse_period, [this] { close_lapsed(); }),
      heartbeat_thread("websocket heartbeat loop", heartbeat_check_period, [this] {
        // One `now` serves the whole pass, so every connection is measured against the same
        // instant.
        const auto now = steady_clock::now();
        for (const auto& [connection, sequence] : clients.sequenced()) sequence->heartbeat_if_quiet(*connection, now);
      }) {
  app->settings().websocket_queue_limit = queue_limit;
  app->websocket("/v1/ws", {
                               [this](const web::request& request) { return on_accept(request); },
                               [this](const web::websocket_ptr& connection) { on_open(connection); },
                               [this](const web::websocket_ptr& connection, const std::string& data, bool is_binary) {
                                 on_message(connection, data, is_binary);
                               },
                               [this](const web::websocket_ptr& connection, const std::string& reason) {
                                 on_close(connection, reason);
                               },
                               [this](const web::websocket_ptr& connection) { on_error(connection); },
                               [this](const web::websocket_ptr& connection, const std::string& reason) {
                                 on_bad_message(connection, reason);
                               },
                           });
}

// The upgrade carries no token: authentication happens per message.
bool websocket_server_v1::on_accept(const web::request&) { return true; }

void websocket_server_v1::on_open(const web::websocket_ptr& connection) {
  korvex::metrics::websockets().connections.add(1);
  // Until a good registration lifts it, a larger message is refused by the web layer and ends up
  // in on_bad_message.
  connection->limit_messages(registration_message_limit);
  // This open time is what close_lapsed later checks against steady_clock::now() minus
  // register_deadline.
  clients.open(connection, steady_clock::now());
}

void websocket_server_v1::on_message(const web::websocket_ptr& connection, const std::string& data, bool is_binary) {
  // Declared outside the try so that every catch can pass its token to refusal_text. When parsing
  // throws, message is never assigned and keeps its default token.
  client_message message;
  try {
    message = parse_client_message(data, is_binary);
    const token_grant grant = tokens->verify(message.token);
    const std::uint64_t login = grant.login;
    web::rate_limiter::clock::duration retry_after{};
    // A null `limits` skips the check. A login over its read limit is refused like any bad
    // message.
    if (limits && !limits->reads.try_take(login, retry_after)) {
      refuse(connection, over_limit, "too many requests of login " + std::to_string(login));
      return;
    }
    // Held from before the registration shows, so that no live event slips
    // past the catch-up.
    auto held = message.resume ? std::make_shared<held_events>(connection, queue_limit) : nullptr;
    // The expiry is a wall-clock instant from the verifier's grant. `held` is null unless the
    // message asked to resume. The result says whether a catch-up must start.
    const bool catching_up =
        clients.register_client(login, connection, known_symbols(std::move(message.symbols)), token_expiry(grant),
                                message.sequence, std::move(held), std::make_shared<const std::string>(message.token));
    // The limit is lifted only after the registration succeeded. A message that threw above leaves
    // the limit in place, and the connection is closed anyway.
    connection->lift_message_limit();
    korvex::metrics::websockets().registrations.add();
    if (catching_up) start_catch_up(login, connection, *message.resume);
  } catch (const nlohmann::json::exception& error) {
    // Each error type has its own throttle, so a flood of one kind does not silence the lines of
    // another. Anything else falls to failed_registration.
    refuse(connection, bad_json, refusal_text(error, message.token));
  } catch (const token_error& error) {
    refuse(connection, bad_token, refusal_text(error, message.token));
  } catch (const empty_message_error& error) {
    refuse(connection, bad_frame, refusal_text(error, message.token));
  } catch (const std::exception& error) {
    refuse(connection, failed_registration, refusal_text(error, message.token));
  }
}

void websocket_server_v1::start_catch_up(std::uint64_t login, const web::websocket_ptr& connection,
                                         const resume_point& point) {
  // The connection may have closed since it registered, and then it has no record.
  const auto record = clients.record_of(login, connection.get());
  if (!record) return;  // closed already
  // The init-captures copy the manager pointer and the record, so the job does not reach back into
  // this object or the client table.
  const bool queued = reads && reads->try_post([manager = manager, record = *record, point] {
    catch_up(*manager, record, point, queue_limit);
  });
  // The same path is taken when a pool exists but try_post refuses the job.
  if (!queued) give_up_catch_up(*record, point);
}

void websocket_server_v1::on_bad_message(const web::websocket_ptr& connection, const std::string& reason) {
  // The reason is only trimmed: no token has been parsed that could be redacted.
  refuse(connection, bad_frame, web::log_excerpt(reason));
}

void websocket_server_v1::refuse(const web::websocket_ptr& connection, web::log_throttle& cause,
                                 const std::string& reason) {
  // The close happens whether or not the throttle let the line through.
  web::log_throttled(cause, web::log_level::error, "websocket input message error: " + reason);
  connection->close("quit");
}

symbol_set websocket_server_v1::known_symbols(symbol_set chosen) const {
  // An empty choice spares the query for the trade server's symbol list.
  if (chosen.empty()) return chosen;
  const auto known = manager->get_symbol_names();
  symbol_set kept;
  for (auto name = chosen.begin(); name != chosen.end();) {
    // `next` is taken before extract, which leaves `name` unusable. The extracted node moves into
    // `kept` as it is. Example: chosen {EURUSD, FOO}, with FOO unknown, gives {EURUSD}.
    const auto next = std::next(name);
    if (known.contains(*name)) kept.insert(chosen.extract(name));
    name = next;
  }
  return kept;
}

void websocket_server_v1::close_lapsed() {
  // The cutoff is now minus register_deadline: at 15.4 s on the steady clock it is 5.4 s. Since
  // this runs every lapse_period, a close comes at most about a second late.
  for (const auto& connection : clients.overdue(steady_clock::now() - register_deadline)) connection->close("quit");
  // Expiry uses the wall clock because token_expiry returns a system_clock instant.
  for (const auto& connection : clients.expire(wall_clock::now())) connection->close("quit");
  // A token revoked, or whose key left the key set, ends its registrations
  // as its expiry would.
  const auto refused = [this](const std::string& token) {
    // Only a normal return counts as still good. Exception types other than token_error escape
    // this lambda.
    try {
      tokens->verify(token);
      return false;
    } catch (const token_error&) {
      return true;
    }
  };
  for (const auto& connection : clients.drop_refused(refused)) connection->close("quit");
}

// The layer calls back with a connection for the last time here, and keeps
// no promise about the connection afterwards: its records go now.
void websocket_server_v1::on_close(const web::websocket_ptr& connection, const std::string& reason) {
  clients.remove(connection.get());
  korvex::metrics::websockets().connections.add(-1);
  // Only a close whose reason is web::send_queue_overflow counts as a slow consumer.
  if (reason == web::send_queue_overflow) korvex::metrics::websockets().slow_consumer_closes.add();
}

void websocket_server_v1::on_error(const web::websocket_ptr& connection) {
  // Same record removal and connection count as on_close, without the slow-consumer check.
  clients.remove(connection.get());
  korvex::metrics::websockets().connections.add(-1);
}

}  // namespace api
