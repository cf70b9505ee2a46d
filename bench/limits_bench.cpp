// What the rate limits and idempotency keys add to the request path. Every
// request pays one rate_limiter::try_take for its client address and one for
// its login; a trade with an Idempotency-Key pays a fingerprint of the
// request, a claim and, once answered, a settle.

#include "idempotency/memory_idempotency_store.h"
#include "web/rate_limiter.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A login as the middleware keys it: its eight bytes.
std::string login_key(std::uint64_t login) {
  std::string key(sizeof login, '\0');
  std::memcpy(key.data(), &login, sizeof login);
  return key;
}

// A bucket that always holds a token: the cost of every request that is let
// through. One limiter for all threads of a run.
web::rate_limiter& roomy_limiter() {
  static web::rate_limiter limiter({1e9, 1e9});
  return limiter;
}

// Every thread on the same key: one login (or address) flooding from several
// connections, all compare-and-swaps on one cell.
void rate_limiter_try_take_one_key(benchmark::State& state) {
  web::rate_limiter& limiter = roomy_limiter();
  const std::string key = login_key(10001);
  web::rate_limiter::clock::duration wait{};
  for (auto _ : state) benchmark::DoNotOptimize(limiter.try_take(key, wait));
}
BENCHMARK(rate_limiter_try_take_one_key)->Threads(1)->Threads(2);

// Each thread its own key: many logins at once, the usual case.
void rate_limiter_try_take_own_key(benchmark::State& state) {
  web::rate_limiter& limiter = roomy_limiter();
  const std::string key = login_key(20000 + state.thread_index());
  web::rate_limiter::clock::duration wait{};
  for (auto _ : state) benchmark::DoNotOptimize(limiter.try_take(key, wait));
}
BENCHMARK(rate_limiter_try_take_own_key)->Threads(2);

// An empty bucket: what a refused request of a flood costs.
void rate_limiter_try_take_refused(benchmark::State& state) {
  web::rate_limiter limiter({1, 1});
  const std::string key = login_key(10001);
  web::rate_limiter::clock::duration wait{};
  limiter.try_take(key, wait);
  for (auto _ : state) benchmark::DoNotOptimize(limiter.try_take(key, wait));
}
BENCHMARK(rate_limiter_try_take_refused);

const std::string market_body = R"({"symbol":"EURUSD","volume":0.1,"type":"buy","stopLoss":0,"takeProfit":0})";

// A keyed trade's own work in the store: the request's fingerprint, the
// claim of a new key and the settle of its answer. The store runs at its
// default bounds; after the first 100,000 keys each claim also drops the
// oldest, settled, one.
void idempotency_claim_and_settle(benchmark::State& state) {
  api::memory_idempotency_store store({}, {});
  std::vector<std::string> keys;
  for (int i = 0; i < 200'000; ++i) keys.push_back("3f0c6a52-3c1e-4a43-9d8e-" + std::to_string(100'000'000'000 + i));
  const api::kept_answer answer{200, "application/json", R"({"order_id":123456})"};
  std::size_t next = 0;
  std::uint64_t issued = 0;
  for (auto _ : state) {
    const std::string fingerprint = api::request_fingerprint("POST", "/v1/orders/market", market_body);
    api::claim_outcome claimed;
    // Spread over 1000 logins, as many clients would.
    const std::uint64_t login = 10001 + issued++ % 1000;
    store.claim(login, keys[next], fingerprint, [&](api::claim_outcome outcome) { claimed = std::move(outcome); });
    if (claimed.what != api::claim_outcome::kind::first) {
      state.SkipWithError("a new key was not claimed first");
      return;
    }
    store.settle(claimed.claim, answer, false, {});
    next = next + 1 == keys.size() ? 0 : next + 1;
  }
}
BENCHMARK(idempotency_claim_and_settle);

// A store at its bound whose keys all still run but the one settled just
// before: each claim has to find that one to make room, behind the 99 999
// running keys of 100 other logins.
void idempotency_claim_behind_running_keys(benchmark::State& state) {
  api::memory_idempotency_store store({}, {});
  const api::kept_answer answer{200, "application/json", R"({"order_id":123456})"};
  api::claim_outcome claimed;
  const auto keep = [&](api::claim_outcome outcome) { claimed = std::move(outcome); };
  for (int i = 0; i < 99'999; ++i) store.claim(20000 + i % 100, "running-" + std::to_string(i), "{}", keep);
  std::uint64_t issued = 0;
  for (auto _ : state) {
    store.claim(10001, "settled-" + std::to_string(issued++), "{}", keep);
    if (claimed.what != api::claim_outcome::kind::first) {
      state.SkipWithError("a new key was not claimed first");
      return;
    }
    store.settle(claimed.claim, answer, false, {});
  }
}
BENCHMARK(idempotency_claim_behind_running_keys);

// A retry: fingerprint and claim of a key whose answer is kept.
void idempotency_replay(benchmark::State& state) {
  api::memory_idempotency_store store({}, {});
  api::claim_outcome claimed;
  const auto keep = [&](api::claim_outcome outcome) { claimed = std::move(outcome); };
  store.claim(10001, "retry-1", api::request_fingerprint("POST", "/v1/orders/market", market_body), keep);
  store.settle(claimed.claim, {200, "application/json", R"({"order_id":123456})"}, false, {});
  for (auto _ : state) {
    store.claim(10001, "retry-1", api::request_fingerprint("POST", "/v1/orders/market", market_body), keep);
    benchmark::DoNotOptimize(claimed);
  }
}
BENCHMARK(idempotency_replay);

}  // namespace
