#include "http/sign_token.h"

#include <jwt/jwt.hpp>

namespace api {

std::string sign_token(std::uint64_t login, std::string_view issuer, std::string_view key,
                       std::optional<std::chrono::seconds> lifetime) {
  using namespace jwt::params;
  jwt::jwt_object token{algorithm("HS256"), secret(key)};
  const auto now = std::chrono::system_clock::now();
  token.add_claim("iss", issuer);
  token.add_claim("login", std::to_string(login));
  token.add_claim("iat", now);
  if (lifetime) {
    token.add_claim("exp", now + *lifetime);
  }
  return token.signature();
}

}  // namespace api
