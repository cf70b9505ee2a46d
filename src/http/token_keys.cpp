/*
 * Maps each algorithm to the name a token header gives it, and picks the key for a token's "kid",
 * falling back to the configured HMAC secret.
 */
#include "http/token_keys.h"

namespace api {

std::string_view algorithm_name(token_algorithm algorithm) {
  switch (algorithm) {
    case token_algorithm::hs256:
      return "HS256";
    case token_algorithm::rs256:
      return "RS256";
    case token_algorithm::es256:
      return "ES256";
  }
  // Reached only with a value outside the three enumerators; the empty view then names no
  // algorithm.
  return {};
}

token_keys::token_keys(std::optional<std::string> secret, std::map<std::string, token_key, std::less<>> by_id)
    : by_id_(std::move(by_id)) {
  if (secret) {
    secret_ = token_key{token_algorithm::hs256, std::move(*secret), nullptr};
  }
}

const token_key* token_keys::find(std::optional<std::string_view> kid) const {
  if (kid) {
    const auto found = by_id_.find(*kid);
    if (found != by_id_.end()) {
      return &found->second;
    }
  }
  return secret_ ? &*secret_ : nullptr;
}

}  // namespace api
