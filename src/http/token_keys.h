#pragma once
// The keys tokens are verified with: the configured secret for tokens that
// name no key, and the keys of a JWK Set chosen by a token's "kid". Each key
// carries the one algorithm it verifies, so a token's header can never pick
// another (no "none", no HMAC keyed with a public key's bytes).

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/types.h>

namespace api {

enum class token_algorithm { hs256, rs256, es256 };

// The name a token's header gives the algorithm ("HS256", ...).
std::string_view algorithm_name(token_algorithm algorithm);

struct token_key {
  token_algorithm algorithm = token_algorithm::hs256;
  // The HMAC key bytes for hs256.
  std::string secret;
  // The public key for rs256 and es256.
  std::shared_ptr<EVP_PKEY> public_key;
};

// Immutable once made, so threads share it without locks; a new file makes a
// new set.
class token_keys {
 public:
  // `secret` is the configured HMAC key, when there is one; `by_id` the keys
  // named by their "kid".
  explicit token_keys(std::optional<std::string> secret, std::map<std::string, token_key, std::less<>> by_id = {});

  // The key a token names by `kid`; the configured secret for a token that
  // names none, or a key this set does not hold (that secret verifies only
  // what it signed). Null when neither exists.
  const token_key* find(std::optional<std::string_view> kid) const;

  std::size_t size() const { return by_id_.size(); }

 private:
  std::optional<token_key> secret_;
  std::map<std::string, token_key, std::less<>> by_id_;
};

}  // namespace api
