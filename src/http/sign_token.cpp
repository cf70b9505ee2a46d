/*
 * Builds and signs a JWT holding the issuer, the login, the issue time and an optional expiry. It
 * then adds whichever of the scope, audience and token id claims are not empty.
 */
#include "http/sign_token.h"

#include <jwt/jwt.hpp>

namespace api {

std::string sign_token(std::uint64_t login, std::string_view issuer, std::string_view key,
                       std::optional<std::chrono::seconds> lifetime, const token_extras& extras) {
  using namespace jwt::params;
  jwt::jwt_object token{algorithm(extras.algorithm), secret(key)};
  if (!extras.kid.empty()) token.header().add_header("kid", extras.kid);
  const auto now = std::chrono::system_clock::now();
  token.add_claim("iss", issuer);
  token.add_claim("login", std::to_string(login));
  token.add_claim("iat", now);
  if (lifetime) {
    token.add_claim("exp", now + *lifetime);
  }
  // Pointers to the extras' strings give every pair in the braced list one type; an empty string
  // adds no claim.
  for (const auto& [name, value] :
       {std::pair{"scope", &extras.scope}, {"aud", &extras.audience}, {"jti", &extras.jti}}) {
    if (!value->empty()) token.add_claim(name, *value);
  }
  return token.signature();
}

}  // namespace api
