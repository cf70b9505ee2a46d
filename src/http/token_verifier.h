#pragma once
// Token verification for one issuer and key, with a bounded memory of the
// tokens already verified: a client sends the same token on every request,
// and after the first it costs a lookup instead of two JSON parses and an
// HMAC.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "http/verify_token.h"

namespace api {

class token_verifier {
 public:
  // At most `capacity` tokens are remembered (spread over the shards).
  token_verifier(std::string issuer, std::string key, std::size_t capacity = 4096);

  // As verify_token with this issuer and key. A remembered token is let
  // through only while the clock stays within its own "nbf"/"iat" and "exp";
  // outside them it is verified afresh, which refuses it with its reason.
  // Safe to call from many threads at once.
  std::uint64_t verify(std::string_view token) const;
  // The same at time `now` (seconds since 1970).
  std::uint64_t verify_at(std::string_view token, std::int64_t now) const;

  // How many tokens are remembered now.
  std::size_t remembered() const;

 private:
  struct text_hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  // One lock per shard, so threads verifying different tokens rarely wait
  // for each other.
  struct shard {
    std::mutex lock;
    std::unordered_map<std::string, token_grant, text_hash, std::equal_to<>> grants;
  };
  static constexpr std::size_t shard_count = 16;

  shard& shard_of(std::string_view token) const;
  void remember(shard& s, std::string_view token, const token_grant& grant, std::int64_t now) const;

  const std::string issuer_;
  const std::string key_;
  const std::size_t shard_capacity_;
  mutable std::array<shard, shard_count> shards_;
};

}  // namespace api
