#include "http/verify_token.h"

#include <algorithm>
#include <chrono>
#include <string>

#include <boost/lexical_cast.hpp>
#include <jwt/jwt.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace api {
namespace {

// Refusals of our own checks carry the library's text for the same reason.
[[noreturn]] void refuse(jwt::VerificationErrc reason) {
  throw jwt::VerificationError(jwt::make_error_code(reason).message());
}

bool is_base64url(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// The decoder of the token library indexes its table with plain (signed)
// chars, so a byte above 0x7f reads outside the table; only the compact form's
// own alphabet is let through to it.
bool is_compact_form(std::string_view token) {
  return std::count(token.begin(), token.end(), '.') == 2 &&
         std::all_of(token.begin(), token.end(), [](char c) { return c == '.' || is_base64url(c); });
}

std::string base64url(const unsigned char* data, std::size_t size) {
  std::string text = jwt::base64_encode(reinterpret_cast<const char*>(data), size);
  text.resize(jwt::base64_uri_encode(text.data(), text.size()));
  return text;
}

// The library compares signatures with ordinary string equality, whose time
// depends on the length of the matching prefix; this comparison takes the same
// time for every signature of the right length, and runs before the library
// reads any claim of a token that the key holder did not sign.
void check_signature(std::string_view token, std::string_view key) {
  const std::size_t last_dot = token.rfind('.');
  const std::string_view signed_part = token.substr(0, last_dot);
  const std::string_view signature = token.substr(last_dot + 1);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_size = 0;
  const char* key_bytes = key.empty() ? "" : key.data();
  if (HMAC(EVP_sha256(), key_bytes, static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(), mac,
           &mac_size) == nullptr) {
    refuse(jwt::VerificationErrc::InvalidSignature);
  }
  const std::string expected = base64url(mac, mac_size);
  if (expected.size() != signature.size() ||
      CRYPTO_memcmp(expected.data(), signature.data(), signature.size()) != 0) {
    refuse(jwt::VerificationErrc::InvalidSignature);
  }
}

// The library checks "exp" and "nbf" but never compares "iat" with the clock.
void check_issued_at(const nlohmann::json& payload) {
  const auto iat = payload.find("iat");
  if (iat == payload.end()) {
    return;
  }
  if (!iat->is_number()) {
    refuse(jwt::VerificationErrc::TypeConversionError);
  }
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  if (iat->get<double>() > static_cast<double>(now)) {
    refuse(jwt::VerificationErrc::InvalidIAT);
  }
}

nlohmann::json verified_payload(std::string_view token, std::string_view issuer,
                                std::string_view key) {
  using namespace jwt::params;
  if (!is_compact_form(token)) {
    throw std::invalid_argument("not a compact token");
  }
  const auto unverified = jwt::decode(token, algorithms({"HS256"}), verify(false));
  if (unverified.header().algo() != jwt::algorithm::HS256) {
    refuse(jwt::VerificationErrc::InvalidAlgorithm);
  }
  check_signature(token, key);
  const auto verified = jwt::decode(token, algorithms({"HS256"}), secret(key),
                                    jwt::params::issuer(std::string(issuer)));
  nlohmann::json payload = verified.payload().create_json_obj();
  check_issued_at(payload);
  return payload;
}

std::uint64_t login_claim(const nlohmann::json& payload) {
  const auto login = payload.find("login");
  if (login == payload.end() || !login->is_string()) {
    throw token_error("unknown exception");
  }
  std::uint64_t value = 0;
  if (!boost::conversion::try_lexical_convert(login->get_ref<const std::string&>(), value)) {
    throw token_error("wrong token string");
  }
  if (value == 0) {
    throw token_error("wrong account");
  }
  return value;
}

}  // namespace

std::uint64_t verify_token(std::string_view token, std::string_view issuer, std::string_view key) {
  if (token.empty()) {
    throw token_error("wrong token string");
  }
  nlohmann::json payload;
  try {
    payload = verified_payload(token, issuer, key);
  } catch (const jwt::VerificationError& e) {
    throw token_error(e.what());
  } catch (const std::exception&) {
    throw token_error("unknown exception");
  }
  return login_claim(payload);
}

}  // namespace api
