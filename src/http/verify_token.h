#pragma once
// Bearer token verification: an HS256 JSON Web Token issued by the configured
// issuer whose claim "login" names the trading account a request acts for.

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace api {

// Every refusal of verify_token; what() is the reason that the caller logs.
class token_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a verified token grants: its login, for as long as the clock stays
// within [valid_from, valid_until] (seconds since 1970; "nbf" and "iat" bound
// the start, "exp" the end, each only when present).
struct token_grant {
  std::uint64_t login = 0;
  double valid_from = -std::numeric_limits<double>::infinity();
  double valid_until = std::numeric_limits<double>::infinity();

  bool valid_at(std::int64_t now) const {
    const auto t = static_cast<double>(now);
    return valid_from <= t && t <= valid_until;
  }
};

// Seconds since 1970 by the system clock, the time the claims compare with.
std::int64_t unix_now();

// Checks `token` at time `now` or throws token_error (or std::bad_alloc). `key` is used as the
// HMAC key bytes exactly as configured. Only the header's "alg" is read, and
// it must be exactly "HS256"; "exp", "iat" and "nbf" are optional numbers
// (negative ones included) checked with no leeway.
token_grant verify_token_at(std::string_view token, std::string_view issuer, std::string_view key, std::int64_t now);

// Returns the login of a token valid now or throws token_error.
std::uint64_t verify_token(std::string_view token, std::string_view issuer, std::string_view key);

}  // namespace api
