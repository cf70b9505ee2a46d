#pragma once
// The steps of the service's start, each small enough to read on its own;
// main() strings them together and owns what they create.

#include <optional>

#include <memory>

#include "app/config.h"
#include "http/rate_limits.h"
#include "redis/client.h"
#include "web/server.h"

namespace korvex {

// Loads and logs the settings and applies the debug threshold. Nothing when
// they cannot be loaded; the reason has been logged then.
std::optional<config> load_settings();

// The web server's settings: address, port, thread count, name, CORS, the
// connection cap and the limit per client address.
web::server_settings http_settings(const config& settings);

// The per-login limits of trades and reads, shared with the other gateways
// of `redis` when there is one.
std::shared_ptr<api::login_limits> login_limits(const config& settings, const std::shared_ptr<redis::client>& redis);

// Raises the process's descriptor limit as far as it goes, and says so when
// it stays below the connection cap (accepting then pauses whenever
// descriptors run out, before the cap is reached).
void raise_descriptor_limit(const config& settings);

// Switches TLS on when both a certificate and a key file are named, then
// logs the addresses the service answers on. False when TLS could not be
// set up; the reason has been logged then.
bool secure_and_announce(web::server& server, const config& settings);

// Serves until SIGINT or SIGTERM. False when the server failed, for example
// because its address is taken; the reason has been logged then.
bool serve(web::server& server);

}  // namespace korvex
