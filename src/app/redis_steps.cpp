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
  if (settings.redis_url.empty()) return true;
  const auto where = redis::parse_url(settings.redis_url);
  if (!where) {
    spdlog::critical("redis url error: KORVEX_REDIS_URL is not of the form redis://[[user]:password@]host[:port][/db]");
    return false;
  }
  redis::client::options options;
  options.on_state_change = [address = redis::masked(*where)](bool up) {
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
  const api::idempotency_times times{
      .running = std::chrono::milliseconds(settings.mt5_request_timeout) + settle_margin,
      .late_window = dealer_requests::late_window,
  };
  if (!redis) return std::make_shared<api::memory_idempotency_store>(times, api::memory_idempotency_store::bounds{});
  return std::make_shared<api::redis_idempotency_store>(
      redis, times, [&server](std::function<void()> work) { server.post(std::move(work)); });
}

}  // namespace korvex
