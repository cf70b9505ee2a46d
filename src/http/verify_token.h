#pragma once
// Bearer token verification: a JSON Web Token issued by the configured
// issuer whose claim "login" names the trading account a request acts for.

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "http/token_keys.h"

namespace api {

// Every refusal of verify_token; what() is the reason that the caller logs.
class token_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a verified token grants: its login, for as long as the clock stays
// within [valid_from, valid_until] (seconds since 1970; "nbf" and "iat" bound
// the start, "exp" the end, each only when present and each widened by the
// leeway).
struct token_grant {
  std::uint64_t login = 0;
  // False for a read-only token: its "scope" has the word "read" and not
  // "trade". A token without "scope" may trade.
  bool may_trade = true;
  // The "jti" claim when it is a string (empty otherwise), and "iat" in
  // whole seconds when present: what a revocation names a token by.
  std::string jti;
  std::optional<std::int64_t> issued_at;
  double valid_from = -std::numeric_limits<double>::infinity();
  double valid_until = std::numeric_limits<double>::infinity();

  bool valid_at(std::int64_t now) const {
    const auto t = static_cast<double>(now);
    return valid_from <= t && t <= valid_until;
  }
};

// Seconds since 1970 by the system clock, the time the claims compare with.
std::int64_t unix_now();

// What a token must satisfy.
struct token_rules {
  std::string issuer;
  std::shared_ptr<const token_keys> keys;
  // When not empty, "aud" must name it (as a string or in an array).
  std::string audience;
  // Seconds by which "exp" may have passed and "nbf" and "iat" may lie
  // ahead, for issuers whose clocks differ from ours.
  std::int64_t leeway = 0;
};

// Checks `token` at time `now` or throws token_error (or std::bad_alloc).
// Only "alg" and "kid" are read from the header: "kid" chooses the key (see
// token_keys::find) and "alg" must be exactly that key's algorithm. "exp",
// "iat" and "nbf" are optional numbers (negative ones included).
token_grant verify_token_at(std::string_view token, const token_rules& rules, std::int64_t now);

// The rules of one issuer and one HMAC key (its bytes exactly as
// configured), with no audience and no leeway.
token_rules single_key_rules(std::string issuer, std::string key);

// Returns the login of a token valid now or throws token_error.
std::uint64_t verify_token(std::string_view token, std::string_view issuer, std::string_view key);

}  // namespace api
