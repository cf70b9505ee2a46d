// Token verification runs on every request and every WebSocket
// registration, afresh each time (no cache), so its cost is a floor under
// the latency of every authenticated route.

#include "http/sign_token.h"
#include "http/verify_token.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

constexpr const char* issuer = "korvex-bench";
// A key of 32 bytes, as a production deployment would configure.
constexpr const char* key = "0123456789abcdef0123456789abcdef";

// A realistic client token: "iss", "login", "iat" and an "exp" an hour on.
void verify_token(benchmark::State& state) {
  const std::string token = api::sign_token(10001, issuer, key, std::chrono::hours(1));
  for (auto _ : state) {
    benchmark::DoNotOptimize(api::verify_token(token, issuer, key));
  }
}
BENCHMARK(verify_token);

// A token under another key: the refusal a forged token costs.
void verify_token_bad_signature(benchmark::State& state) {
  const std::string token = api::sign_token(10001, issuer, "another key of the same length..", std::chrono::hours(1));
  try {
    api::verify_token(token, issuer, key);
    state.SkipWithError("a token under another key was accepted");
    return;
  } catch (const api::token_error&) {
  }
  for (auto _ : state) {
    try {
      api::verify_token(token, issuer, key);
    } catch (const api::token_error& refused) {
      benchmark::DoNotOptimize(refused.what());
    }
  }
}
BENCHMARK(verify_token_bad_signature);

}  // namespace
