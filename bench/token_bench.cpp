// Token verification runs on every request and every WebSocket
// registration, so its cost is a floor under the latency of every
// authenticated route. verify_token is the full check (a token seen for the
// first time); token_verifier is what the HTTP middleware uses, where a
// client's repeated token costs a lookup.

#include "http/sign_token.h"
#include "http/token_verifier.h"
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
  } catch (const api::token_error&) {}
  for (auto _ : state) {
    try {
      api::verify_token(token, issuer, key);
    } catch (const api::token_error& refused) {
      benchmark::DoNotOptimize(refused.what());
    }
  }
}
BENCHMARK(verify_token_bad_signature);

// The same token again and again through one verifier, from one thread and
// from two at once (the server's I/O threads share the verifier).
void token_verifier_repeated_token(benchmark::State& state) {
  static const api::token_verifier verifier(issuer, key);
  const std::string token = api::sign_token(10001 + state.thread_index(), issuer, key, std::chrono::hours(1));
  for (auto _ : state) {
    benchmark::DoNotOptimize(verifier.verify(token));
  }
}
BENCHMARK(token_verifier_repeated_token)->Threads(1)->Threads(2);

}  // namespace
