/*
 * Builds the gateway's single optional Redis client from the settings, then picks where
 * idempotency keys are kept. connect_redis leaves `client` as passed when neither a URL nor
 * sentinels are set, and idempotency_keys then falls back to a store in this process. So
 * connect_redis runs first and its result is handed on. Both stores get the same running time: the
 * trade server's request time-out plus settle_margin.
 */
#include "app/redis_steps.h"

#include <spdlog/spdlog.h>

#include "idempotency/memory_idempotency_store.h"
#include "idempotency/redis_idempotency_store.h"
#include "metrics/gateway_metrics.h"
#include "mt5/dealer_requests.h"

#include <chrono>

namespace korvex {
namespace {

// A claim's request runs for the trade's time-out; this much more is given
// to the time-out's answer to reach the store.
constexpr std::chrono::milliseconds settle_margin{1000};

}  // namespace

bool connect_redis(const config& settings, std::shared_ptr<redis::client>& client) {
  const bool through_sentinels = !settings.redis_sentinels.empty();
  // Having no URL and no sentinels is not an error: the call returns true and the caller sees
  // Redis as switched off.
  if (settings.redis_url.empty() && !through_sentinels) return true;
  // Through sentinels the address may be left out: no password, database 0.
  const auto where = settings.redis_url.empty() ? redis::url{} : redis::parse_url(settings.redis_url);
  // Under sentinels an empty URL yields the default address, so only a URL that fails to parse
  // stops the start here.
  if (!where) {
    spdlog::critical("redis url error: KORVEX_REDIS_URL is not of the form redis://[[user]:password@]host[:port][/db]");
    return false;
  }
  redis::client::options options;
  // The configuration has checked the list.
  if (through_sentinels) {
    options.sentinel = {*redis::parse_endpoints(settings.redis_sentinels), settings.redis_sentinel_master};
  }
  options.replicas_to_wait = settings.redis_wait_replicas;
  options.replica_timeout = std::chrono::milliseconds(settings.redis_wait_timeout);
  // For a plain URL, the logged name comes from redis::masked rather than the raw text. Through
  // sentinels it names the master and the endpoint list instead.
  const auto address = through_sentinels
                           ? "master " + settings.redis_sentinel_master + " of sentinels " + settings.redis_sentinels
                           : redis::masked(*where);
  // `address` is captured by value, so the string stays valid after this function returns. Each
  // call sets the up gauge to 1 or 0 and logs.
  options.on_state_change = [address](bool up) {
    metrics::redis().up.set(up ? 1 : 0);
    if (up) {
      spdlog::info("redis {} is up", address);
    } else {
      spdlog::error("redis {} is down: keyed trades refused, rate limits the gateway's own until it is back", address);
    }
  };
  client = std::make_shared<redis::client>(*where, std::move(options));
  return true;
}

std::shared_ptr<api::idempotency_store> idempotency_keys(const config& settings,
                                                         const std::shared_ptr<redis::client>& redis,
                                                         web::server& server) {
  // Example: with a trade time-out of 5000 ms, a claim counts as running for 6000 ms.
  const api::idempotency_times times{
      .running = std::chrono::milliseconds(settings.mt5_request_timeout) + settle_margin,
      .late_window = dealer_requests::late_window,
  };
  // Without a client the keys live in this process alone, limited by default-constructed bounds,
  // so two gateways never see each other's keys.
  if (!redis) return std::make_shared<api::memory_idempotency_store>(times, api::memory_idempotency_store::bounds{});
  // The posting callback captures `server` by reference, so the server has to outlive this store.
  return std::make_shared<api::redis_idempotency_store>(
      redis, times, [&server](std::function<void()> work) { server.post(std::move(work)); });
}

}  // namespace korvex
