#pragma once
// Tokens for tests: signed with cpp-jwt from arbitrary claims, or put together
// by hand for headers that the library would not sign (alg "none").

#include <cstdint>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace test {

inline const std::string token_issuer = "korvex-test";
inline const std::string token_key = "test-key-0123456789";

// Seconds since 1970 from now on, for "exp", "iat" and "nbf".
std::int64_t unix_time_in(std::int64_t seconds);

// HS256 over `claims` under `key` (alg "HS384" etc. with `algorithm`; for
// RS256 and ES256 `key` is a PEM private key), with "kid" in the header when
// `kid` is not empty.
std::string signed_token(const nlohmann::json& claims, const std::string& key = token_key,
                         const std::string& algorithm = "HS256", const std::string& kid = {});

// header.payload. with an empty signature, both parts base64url of the JSON.
std::string unsigned_token(const nlohmann::json& header, const nlohmann::json& claims);

// The claims of a good token for `login` (a JSON string or anything else).
nlohmann::json login_claims(const nlohmann::json& login);

// What verifying a token must give: the login, or the refusal's text.
using token_outcome = std::variant<std::uint64_t, std::string>;

// Verifies `token` with the test issuer and key and checks the outcome.
void expect_verified_as(const std::string& token, const token_outcome& outcome);

}  // namespace test
