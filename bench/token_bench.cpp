// Token verification runs on every request and every WebSocket
// registration, so its cost is a floor under the latency of every
// authenticated route. verify_token is the full check (a token seen for the
// first time); token_verifier is what the HTTP middleware uses, where a
// client's repeated token costs a lookup.

#include "http/sign_token.h"
#include "http/token_verifier.h"
#include "http/verify_token.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <map>
#include <memory>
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
    benchmark::DoNotOptimize(verifier.verify(token).login);
  }
}
BENCHMARK(token_verifier_repeated_token)->Threads(1)->Threads(2);

// A token that names its key by "kid", verified in full against a set of
// state.range(0) HMAC keys (its own the last), beside the configured key:
// what a key set adds to verify_token.
void verify_token_key_set(benchmark::State& state) {
  std::map<std::string, api::token_key, std::less<>> keys;
  const auto count = static_cast<int>(state.range(0));
  for (int i = 1; i <= count; ++i) {
    keys.emplace("key-" + std::to_string(i),
                 api::token_key{api::token_algorithm::hs256, std::string(key) + std::to_string(i), nullptr});
  }
  const api::token_rules rules{issuer, std::make_shared<const api::token_keys>(key, std::move(keys)), {}, 0};
  api::token_extras extras;
  extras.kid = "key-" + std::to_string(count);
  const std::string token =
      api::sign_token(10001, issuer, std::string(key) + std::to_string(count), std::chrono::hours(1), extras);
  for (auto _ : state) {
    benchmark::DoNotOptimize(api::verify_token_at(token, rules, api::unix_now()).login);
  }
}
BENCHMARK(verify_token_key_set)->Arg(1)->Arg(10);

// RS256 (2048 bits) and ES256 tokens verified in full: what a provider's
// public keys cost against the HMAC of verify_token.
void verify_token_public_key(benchmark::State& state, const char* algorithm) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pair(
      std::string(algorithm) == "RS256" ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_PrivateKey(pem.get(), pair.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* text = nullptr;
  const long size = BIO_get_mem_data(pem.get(), &text);
  EVP_PKEY_up_ref(pair.get());
  std::shared_ptr<EVP_PKEY> public_key(pair.get(), EVP_PKEY_free);
  std::map<std::string, api::token_key, std::less<>> keys;
  const auto kind = std::string(algorithm) == "RS256" ? api::token_algorithm::rs256 : api::token_algorithm::es256;
  keys.emplace("provider", api::token_key{kind, {}, public_key});
  const api::token_rules rules{issuer, std::make_shared<const api::token_keys>(std::nullopt, std::move(keys)), {}, 0};
  api::token_extras extras;
  extras.algorithm = algorithm;
  extras.kid = "provider";
  const std::string token =
      api::sign_token(10001, issuer, std::string(text, static_cast<std::size_t>(size)), std::chrono::hours(1), extras);
  for (auto _ : state) {
    benchmark::DoNotOptimize(api::verify_token_at(token, rules, api::unix_now()).login);
  }
}
BENCHMARK_CAPTURE(verify_token_public_key, rs256, "RS256");
BENCHMARK_CAPTURE(verify_token_public_key, es256, "ES256");

}  // namespace
