/*
 * Holds the small start-up steps: read the settings, turn them into web server settings and
 * per-login rate limits, raise the descriptor limit, switch on TLS and run the server. Each step
 * that can fail logs a critical line and returns false or nothing rather than throwing, so the
 * caller can stop cleanly. login_limits needs the Redis client, if any, to exist already.
 */
#include "app/startup_steps.h"

#include <spdlog/spdlog.h>

#include "limits/redis_buckets.h"
#include "platform/descriptor_limit.h"

#include <algorithm>
#include <exception>

namespace korvex {

std::optional<config> load_settings() {
  std::optional<config> settings;
  try {
    // Any std::exception from load_config becomes an empty result with a critical line.
    settings = load_config();
  } catch (const std::exception& error) {
    spdlog::critical("config load error: {}", error.what());
    return std::nullopt;
  }
  if (settings->debug_mode) {
    // Reaches every logger there is and every one created later.
    spdlog::set_level(spdlog::level::debug);
  }
  spdlog::info("config loaded");
  print_config(*settings);
  return settings;
}

web::server_settings http_settings(const config& settings) {
  web::server_settings http;
  http.bind_address = settings.http_addr;
  http.port = settings.http_port;
  // Only the low 16 bits count; one thread alone would leave no room while
  // a handler waits on the trade server.
  http.threads = std::max(2U, settings.http_num_threads & 0xFFFFU);
  http.server_name = settings.http_server_name;
  http.cors.origin = settings.http_cors_origin;
  // A cap of 0 would never serve anyone.
  http.max_connections = std::max(1U, settings.http_max_connections);
  http.per_address = {static_cast<double>(settings.rate_address_per_sec),
                      static_cast<double>(settings.rate_address_burst)};
  http.rate_limited_body = api::rate_limited_body;
  // Below 100 ms pings would cost more than the events; above ten minutes
  // a vanished peer would hold its records too long.
  http.websocket_ping_interval = std::chrono::milliseconds(std::clamp(settings.ws_ping_interval, 100U, 600'000U));
  return http;
}

std::shared_ptr<api::login_limits> login_limits(const config& settings, const std::shared_ptr<redis::client>& redis) {
  const web::rate_limit trades{static_cast<double>(settings.rate_trades_per_sec),
                               static_cast<double>(settings.rate_trades_burst)};
  const web::rate_limit reads{static_cast<double>(settings.rate_reads_per_sec),
                              static_cast<double>(settings.rate_reads_burst)};
  // A limit is shared through Redis only when there is a client and that limit is enabled.
  // Otherwise null is passed to login_limits in place of shared buckets.
  const auto shared = [&redis](const char* kind, web::rate_limit limit) -> std::shared_ptr<limits::shared_buckets> {
    if (!redis || !limit.enabled()) return nullptr;
    return std::make_shared<limits::redis_buckets>(redis, kind, limit);
  };
  // Each limit gets its own kind name, so trades and reads never draw on the same shared buckets.
  return std::make_shared<api::login_limits>(trades, reads, shared("trades", trades), shared("reads", reads));
}

void raise_descriptor_limit(const config& settings) {
  const auto limit = platform::raise_descriptor_limit();
  // An empty result from the platform call goes by without a word. Only a known soft limit below
  // the cap is logged, and at info level.
  if (limit && limit->soft < settings.http_max_connections) {
    spdlog::info("descriptor limit {} is below http_max_connections {}", limit->soft, settings.http_max_connections);
  }
}

bool secure_and_announce(web::server& server, const config& settings) {
  // Both files must be named. Naming only one of them serves plain HTTP with no warning.
  const bool tls = !settings.http_crt_filename.empty() && !settings.http_key_filename.empty();
  if (tls) {
    try {
      // A certificate or key that cannot be used throws here. It is caught, so start-up fails with
      // a logged reason.
      server.use_tls(settings.http_crt_filename, settings.http_key_filename);
    } catch (const std::exception& error) {
      spdlog::critical("ssl error: {}", error.what());
      return false;
    }
    // The logged addresses repeat the bind address exactly as configured, followed by the /v1
    // prefix or the WebSocket path.
    spdlog::info("https://{}:{}/v1", settings.http_addr, settings.http_port);
    spdlog::info("wss://{}:{}/v1/ws", settings.http_addr, settings.http_port);
  } else {
    spdlog::info("http://{}:{}/v1", settings.http_addr, settings.http_port);
    spdlog::info("ws://{}:{}/v1/ws", settings.http_addr, settings.http_port);
  }
  return true;
}

bool serve(web::server& server) {
  try {
    // This blocks on the calling thread for the server's whole life. A std::exception ends it with
    // false; anything else propagates.
    server.run();
  } catch (const std::exception& error) {
    spdlog::critical("server error: {}", error.what());
    return false;
  }
  return true;
}

}  // namespace korvex
