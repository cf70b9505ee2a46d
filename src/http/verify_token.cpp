#include "http/verify_token.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <boost/lexical_cast.hpp>
#include <nlohmann/json.hpp>

#include "http/base64url.h"
#include "http/token_signature.h"

namespace api {
namespace {

using nlohmann::json;

// The refusal texts are those that clients' operators already know from the
// logs; malformed tokens of every kind share "unknown exception".
[[noreturn]] void refuse(const char* reason) { throw token_error(reason); }
[[noreturn]] void malformed() { refuse("unknown exception"); }

// Three parts of the base64url alphabet joined by two dots, and nothing else.
bool is_compact_form(std::string_view token) {
  int dots = 0;
  for (const char c : token) {
    if (c == '.') {
      ++dots;
    } else if (!is_base64url_character(c)) {
      return false;
    }
  }
  return dots == 2;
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

// Rounded down, so that "iat" < T for a whole T holds exactly when it held
// for the claim as written; clamped to the range of the result.
std::int64_t whole_seconds(double seconds) {
  constexpr auto lowest = static_cast<double>(std::numeric_limits<std::int64_t>::min());
  constexpr auto highest = 0x1p63;
  const double whole = std::floor(seconds);
  if (whole < lowest) return std::numeric_limits<std::int64_t>::min();
  if (whole >= highest) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(whole);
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

// The header's "kid" when it is a string; a token without one, or with one of
// another type, is verified with the configured secret as it always was.
std::optional<std::string_view> key_id(const json& header) {
  const auto kid = header.find("kid");
  if (kid == header.end() || !kid->is_string()) {
    return std::nullopt;
  }
  return kid->get_ref<const std::string&>();
}

// "aud" as a string or an array of strings, one of them `audience`.
bool names_audience(const json& payload, const std::string& audience) {
  const auto aud = payload.find("aud");
  if (aud == payload.end()) {
    return false;
  }
  if (aud->is_array()) {
    return std::find(aud->begin(), aud->end(), audience) != aud->end();
  }
  return *aud == audience;
}

// "scope" is space-separated words, as OAuth writes it. Only a token that
// asks for "read" without "trade" is narrowed: issuers put other words
// ("openid", "profile") in it that must not take trading away.
bool may_trade(const json& payload) {
  const auto scope = payload.find("scope");
  if (scope == payload.end()) {
    return true;
  }
  if (!scope->is_string()) {
    malformed();
  }
  bool read = false;
  bool trade = false;
  std::string_view words = scope->get_ref<const std::string&>();
  while (!words.empty()) {
    const std::size_t end = std::min(words.find(' '), words.size());
    read = read || words.substr(0, end) == "read";
    trade = trade || words.substr(0, end) == "trade";
    words.remove_prefix(std::min(end + 1, words.size()));
  }
  return trade || !read;
}

}  // namespace

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The checks run in the order their refusals have always been reported in.
token_grant verify_token_at(std::string_view token, const token_rules& rules, std::int64_t now) {
  if (token.empty()) {
    refuse("wrong token string");
  }
  if (!is_compact_form(token)) {
    malformed();
  }
  const std::size_t first_dot = token.find('.');
  const std::size_t last_dot = token.rfind('.');

  // Members such as "typ" that issuers add are no concern of ours. The
  // algorithm's name is compared exactly with the one the key verifies, so
  // no spelling of another algorithm can pass for it.
  const json header = json_part(token.substr(0, first_dot));
  const token_key* key = rules.keys->find(key_id(header));
  if (key == nullptr) {
    refuse("unknown key");
  }
  const auto alg = header.find("alg");
  if (alg == header.end() || !alg->is_string() ||
      alg->get_ref<const std::string&>() != algorithm_name(key->algorithm)) {
    refuse("invalid algorithm");
  }
  // Nothing of the payload is read before the key holder's signature is
  // known to cover it.
  if (!signature_matches(*key, token.substr(0, last_dot), token.substr(last_dot + 1))) {
    refuse("invalid signature");
  }
  const json payload = json_part(token.substr(first_dot + 1, last_dot - first_dot - 1));

  const auto t = static_cast<double>(now);
  const auto leeway = static_cast<double>(rules.leeway);
  token_grant grant;
  if (const auto exp = time_claim(payload, "exp")) {
    grant.valid_until = *exp + leeway;
    if (t > grant.valid_until) {
      refuse("token expired");
    }
  }
  const auto iss = payload.find("iss");
  if (iss == payload.end() || !iss->is_string() || iss->get_ref<const std::string&>() != rules.issuer) {
    refuse("invalid issuer");
  }
  if (!rules.audience.empty() && !names_audience(payload, rules.audience)) {
    refuse("invalid audience");
  }
  if (const auto nbf = time_claim(payload, "nbf")) {
    grant.valid_from = *nbf - leeway;
    if (grant.valid_from > t) {
      refuse("immature signature");
    }
  }
  if (const auto iat = time_claim(payload, "iat")) {
    if (*iat - leeway > t) {
      refuse("invalid iat");
    }
    grant.valid_from = std::max(grant.valid_from, *iat - leeway);
    grant.issued_at = whole_seconds(*iat);
  }
  grant.login = login_claim(payload);
  grant.may_trade = may_trade(payload);
  if (const auto jti = payload.find("jti"); jti != payload.end() && jti->is_string()) {
    grant.jti = jti->get_ref<const std::string&>();
  }
  return grant;
}

token_rules single_key_rules(std::string issuer, std::string key) {
  return {std::move(issuer), std::make_shared<const token_keys>(std::move(key)), {}, 0};
}

std::uint64_t verify_token(std::string_view token, std::string_view issuer, std::string_view key) {
  return verify_token_at(token, single_key_rules(std::string(issuer), std::string(key)), unix_now()).login;
}

}  // namespace api
