/*
 * Turns the body of a revocation request into an entry, or throws bad_request with the reason.
 * entry_from_body rejects unknown members and then takes either the jti form or the
 * login-and-issued_before form, plus an optional exp; the helpers check each number.
 */
#include "revocation/revocation_request.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include <set>
#include <string>

namespace korvex::revocation {
namespace {

using nlohmann::json;

// A whole number of seconds since 1970, not negative (the parser reads
// every such number as unsigned).
std::int64_t seconds_member(const json& body, const char* name) {
  const auto& value = body.at(name);
  // Negative numbers are not unsigned, so they fail here. A value above kept_for_good also fails,
  // which keeps the signed read below in range.
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > static_cast<std::uint64_t>(kept_for_good)) {
    throw bad_request(std::string("\"") + name + "\" must be a whole number of seconds since 1970");
  }
  return value.get<std::int64_t>();
}

std::uint64_t login_member(const json& body) {
  const auto& value = body.at("login");
  std::uint64_t login = 0;
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), login);
    // For "12a", from_chars stops early with 12 parsed, so any leftover text resets login to 0.
    // Empty text, a sign or an overflow also leaves 0, which is refused below.
    if (error != std::errc{} || end != text.data() + text.size()) login = 0;
  }
  if (login == 0) throw bad_request("\"login\" must be a string of decimal digits, not 0, as in the token");
  return login;
}

}  // namespace

entry entry_from_body(std::string_view body, std::int64_t leeway) {
  // With exceptions off, malformed JSON gives a discarded value, which is not an object and fails
  // the next check.
  const json document = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) throw bad_request("the body must be a JSON object");
  const std::set<std::string> allowed{"jti", "login", "issued_before", "exp"};
  for (const auto& [name, value] : document.items()) {
    if (!allowed.contains(name)) throw bad_request("unknown member \"" + name + "\"");
  }
  entry wanted;
  const bool by_jti = document.contains("jti");
  // The two sides are equal when both forms are given or neither is; {"exp":5} alone makes both
  // false.
  if (by_jti == (document.contains("login") || document.contains("issued_before"))) {
    throw bad_request("give either \"jti\", or \"login\" and \"issued_before\"");
  }
  if (by_jti) {
    const auto& jti = document.at("jti");
    if (!jti.is_string() || jti.get_ref<const std::string&>().empty() ||
        jti.get_ref<const std::string&>().size() > jti_limit) {
      throw bad_request("\"jti\" must be a string of 1 to " + std::to_string(jti_limit) + " bytes");
    }
    wanted.jti = jti.get<std::string>();
  } else {
    if (!document.contains("login") || !document.contains("issued_before")) {
      throw bad_request("\"login\" needs \"issued_before\", and \"issued_before\" needs \"login\"");
    }
    wanted.login = login_member(document);
    wanted.issued_before = seconds_member(document, "issued_before");
  }
  if (document.contains("exp")) {
    const std::int64_t exp = seconds_member(document, "exp");
    // The cap is tested by subtraction, so exp plus leeway is never formed when it would pass
    // kept_for_good.
    wanted.kept_until = exp > kept_for_good - leeway ? kept_for_good : exp + leeway;
  }
  return wanted;
}

}  // namespace korvex::revocation
