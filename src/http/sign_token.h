#pragma once
// Issues tokens that verify_token accepts: "iss" the issuer, "login" the
// login as a JSON string, "iat" now and, when a lifetime is given, "exp"
// that many seconds later; HS256 under `key` unless the extras say otherwise.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace api {

// What a token may carry beyond the claims every token has; empty members
// are left out.
struct token_extras {
  // "HS256" with `key` as the secret, or "RS256" / "ES256" with `key` as a
  // PEM private key.
  std::string algorithm = "HS256";
  std::string kid;
  std::string scope;
  std::string audience;
  std::string jti;
};

std::string sign_token(std::uint64_t login, std::string_view issuer, std::string_view key,
                       std::optional<std::chrono::seconds> lifetime = std::nullopt, const token_extras& extras = {});

}  // namespace api
