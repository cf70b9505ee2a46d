/*
 * Builds tokens for the verification tests and checks how api::verify_token treats them.
 * signed_token signs any claims with a given key, algorithm and optional kid, and unsigned_token
 * assembles header and claims by hand with an empty signature. login_claims gives the issuer,
 * login and issue time that a valid token carries, and expect_verified_as checks either the login
 * or the exact error text.
 */
#include "test_tokens.h"

#include <chrono>

#include <gtest/gtest.h>

#include "http/verify_token.h"

#include <jwt/jwt.hpp>

namespace test {
namespace {

std::string base64url(const std::string& bytes) {
  std::string text = jwt::base64_encode(bytes.data(), bytes.size());
  // The base64 text is rewritten in place into the URL form, and the string is cut to the length
  // that call returns.
  text.resize(jwt::base64_uri_encode(text.data(), text.size()));
  return text;
}

}  // namespace

std::int64_t unix_time_in(std::int64_t seconds) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(now).count() + seconds;
}

std::string signed_token(const nlohmann::json& claims, const std::string& key, const std::string& algorithm,
                         const std::string& kid) {
  using namespace jwt::params;
  jwt::jwt_object token{jwt::params::algorithm(algorithm), secret(key)};
  // The kid goes into the header only when one is given.
  if (!kid.empty()) token.header().add_header("kid", kid);
  for (const auto& [name, value] : claims.items()) {
    token.add_claim(name, value);
  }
  return token.signature();
}

std::string unsigned_token(const nlohmann::json& header, const nlohmann::json& claims) {
  // The text after the last dot, the signature part, is left empty.
  return base64url(header.dump()) + "." + base64url(claims.dump()) + ".";
}

nlohmann::json login_claims(const nlohmann::json& login) {
  return {{"iss", token_issuer}, {"login", login}, {"iat", unix_time_in(0)}};
}

void expect_verified_as(const std::string& token, const token_outcome& outcome) {
  // The outcome holds either the login the token must yield or the exact message of the
  // token_error it must raise.
  if (const auto* login = std::get_if<std::uint64_t>(&outcome)) {
    EXPECT_EQ(api::verify_token(token, token_issuer, token_key), *login);
    return;
  }
  try {
    api::verify_token(token, token_issuer, token_key);
    // FAIL returns from this function; an exception other than token_error is not caught here.
    FAIL() << "accepted";
  } catch (const api::token_error& e) {
    EXPECT_EQ(std::string(e.what()), std::get<std::string>(outcome));
  }
}

}  // namespace test
