#pragma once
// The start-up steps of Redis, when KORVEX_REDIS_URL names one: the one
// client that every user of Redis in the gateway shares, its state told in
// the log and in the gauge korvex_redis_up once per change; and the store
// of the trading routes' idempotency keys.

#include <memory>

#include "app/config.h"
#include "idempotency/idempotency_store.h"
#include "redis/client.h"
#include "web/server.h"

namespace korvex {

// The client of KORVEX_REDIS_URL in `client`, left empty without the
// setting. It connects by itself, now and after every outage, so the start
// does not wait for Redis. False when the address cannot be read; the
// reason has been logged then.
bool connect_redis(const config& settings, std::shared_ptr<redis::client>& client);

// In Redis when there is a client, shared by every gateway that uses it;
// in the gateway's memory otherwise. A claim answered by Redis continues on
// one of `server`'s I/O threads.
std::shared_ptr<api::idempotency_store> idempotency_keys(const config& settings,
                                                         const std::shared_ptr<redis::client>& redis,
                                                         web::server& server);

}  // namespace korvex
