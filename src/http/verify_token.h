#pragma once
// Bearer token verification: an HS256 JSON Web Token issued by the configured
// issuer whose claim "login" names the trading account a request acts for.

#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace api {

// Every refusal of verify_token; what() is the reason that the caller logs.
class token_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Returns the login of a valid token or throws token_error. `key` is used as
// the HMAC key bytes exactly as configured. "exp", "iat" and "nbf" are
// optional and checked against the current time with no leeway.
std::uint64_t verify_token(std::string_view token, std::string_view issuer, std::string_view key);

}  // namespace api
