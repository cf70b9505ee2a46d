#include "http/verify_token.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <boost/lexical_cast.hpp>
#include <nlohmann/json.hpp>

namespace api {
namespace {

using nlohmann::json;

// The refusal texts are those that clients' operators already know from the
// logs; malformed tokens of every kind share "unknown exception".
[[noreturn]] void refuse(const char* reason) { throw token_error(reason); }
[[noreturn]] void malformed() { refuse("unknown exception"); }

constexpr std::string_view base64url_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<signed char, 256> base64url_values = [] {
  std::array<signed char, 256> values{};
  values.fill(-1);
  constexpr std::string_view alphabet = base64url_alphabet;
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    values[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  }
  return values;
}();

// Unpadded base64url, as the compact form writes its parts; nullopt for a
// length that no encoding has.
std::optional<std::string> base64url_decode(std::string_view text) {
  if (text.size() % 4 == 1) {
    return std::nullopt;
  }
  // Six bits per character: the length says exactly how many bytes come out.
  std::string bytes(text.size() * 3 / 4, '\0');
  std::size_t written = 0;
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (const char c : text) {
    bits = (bits << 6) | static_cast<std::uint32_t>(base64url_values[static_cast<unsigned char>(c)]);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      bytes[written++] = static_cast<char>((bits >> bit_count) & 0xff);
    }
  }
  return bytes;
}

// Three parts of the base64url alphabet joined by two dots, and nothing else.
bool is_compact_form(std::string_view token) {
  int dots = 0;
  for (const char c : token) {
    if (c == '.') {
      ++dots;
    } else if (base64url_values[static_cast<unsigned char>(c)] < 0) {
      return false;
    }
  }
  return dots == 2;
}

std::string base64url_encode(const unsigned char* data, std::size_t size) {
  constexpr std::string_view alphabet = base64url_alphabet;
  std::string text((size * 4 + 2) / 3, '\0');
  std::size_t written = 0;
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (std::size_t i = 0; i < size; ++i) {
    bits = (bits << 8) | data[i];
    bit_count += 8;
    while (bit_count >= 6) {
      bit_count -= 6;
      text[written++] = alphabet[(bits >> bit_count) & 0x3f];
    }
  }
  if (bit_count > 0) {
    text[written++] = alphabet[(bits << (6 - bit_count)) & 0x3f];
  }
  return text;
}

// One part of the token as a JSON object; anything else is malformed.
json json_part(std::string_view encoded) {
  const std::optional<std::string> text = base64url_decode(encoded);
  if (!text) {
    malformed();
  }
  json part = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!part.is_object()) {
    malformed();
  }
  return part;
}

// The signature is compared as text with the one the key gives, so only the
// canonical spelling of it passes, in a time that does not depend on how
// much of it matches.
void check_signature(std::string_view signed_part, std::string_view signature, std::string_view key) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_size = 0;
  const char* key_bytes = key.empty() ? "" : key.data();
  if (HMAC(EVP_sha256(), key_bytes, static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(), mac, &mac_size) == nullptr) {
    refuse("invalid signature");
  }
  const std::string expected = base64url_encode(mac, mac_size);
  if (expected.size() != signature.size() || CRYPTO_memcmp(expected.data(), signature.data(), signature.size()) != 0) {
    refuse("invalid signature");
  }
}

// A time claim, when present, is a JSON number of seconds; signed and
// fractional values are read as they are written.
std::optional<double> time_claim(const json& payload, const char* name) {
  const auto claim = payload.find(name);
  if (claim == payload.end()) {
    return std::nullopt;
  }
  if (!claim->is_number()) {
    malformed();
  }
  return claim->get<double>();
}

std::uint64_t login_claim(const json& payload) {
  const auto login = payload.find("login");
  if (login == payload.end() || !login->is_string()) {
    malformed();
  }
  std::uint64_t value = 0;
  if (!boost::conversion::try_lexical_convert(login->get_ref<const std::string&>(), value)) {
    refuse("wrong token string");
  }
  if (value == 0) {
    refuse("wrong account");
  }
  return value;
}

}  // namespace

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The checks run in the order their refusals have always been reported in.
token_grant verify_token_at(std::string_view token, std::string_view issuer, std::string_view key, std::int64_t now) {
  if (token.empty()) {
    refuse("wrong token string");
  }
  if (!is_compact_form(token)) {
    malformed();
  }
  const std::size_t first_dot = token.find('.');
  const std::size_t last_dot = token.rfind('.');

  // Only "alg" is read from the header: members such as "typ" or "kid" that
  // issuers add are no concern of ours. The name is compared exactly, so no
  // spelling of another algorithm can pass for this one.
  const json header = json_part(token.substr(0, first_dot));
  const auto alg = header.find("alg");
  if (alg == header.end() || !alg->is_string() || alg->get_ref<const std::string&>() != "HS256") {
    refuse("invalid algorithm");
  }
  // Nothing of the payload is read before the key holder's signature is
  // known to cover it.
  check_signature(token.substr(0, last_dot), token.substr(last_dot + 1), key);
  const json payload = json_part(token.substr(first_dot + 1, last_dot - first_dot - 1));

  const auto t = static_cast<double>(now);
  token_grant grant;
  if (const auto exp = time_claim(payload, "exp")) {
    if (t > *exp) {
      refuse("token expired");
    }
    grant.valid_until = *exp;
  }
  const auto iss = payload.find("iss");
  if (iss == payload.end() || !iss->is_string() || iss->get_ref<const std::string&>() != issuer) {
    refuse("invalid issuer");
  }
  if (const auto nbf = time_claim(payload, "nbf")) {
    if (*nbf > t) {
      refuse("immature signature");
    }
    grant.valid_from = *nbf;
  }
  if (const auto iat = time_claim(payload, "iat")) {
    if (*iat > t) {
      refuse("invalid iat");
    }
    grant.valid_from = std::max(grant.valid_from, *iat);
  }
  grant.login = login_claim(payload);
  return grant;
}

std::uint64_t verify_token(std::string_view token, std::string_view issuer, std::string_view key) {
  return verify_token_at(token, issuer, key, unix_now()).login;
}

}  // namespace api
