/*
 * Parses and prints Redis URLs. parse_url peels the address from the outside in: the scheme, user
 * and password up to the last '@', the database after the first '/', the host, bracketed or not,
 * and last the port. Any part out of shape makes the whole result empty. masked writes a url back
 * in that form with its credentials hidden by length.
 */
#include "redis/url.h"

#include "redis/sentinel.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <limits>

namespace korvex::redis {
namespace {

constexpr std::string_view scheme = "redis://";

// A whole decimal number no larger than `most`.
template <typename number>
std::optional<number> decimal(std::string_view text, number most) {
  number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars refuses a leading '-' for unsigned types and reports out-of-range values, so "-1"
  // and "70000" give nothing for a port; `most` bounds the database to what an int holds.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value > most) return std::nullopt;
  return value;
}

bool host_name(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
}

bool ipv6_address(std::string_view text) {
  in6_addr ignored{};
  return ::inet_pton(AF_INET6, std::string{text}.c_str(), &ignored) == 1;
}

}  // namespace

std::optional<url> parse_url(std::string_view text) {
  if (!text.starts_with(scheme)) return std::nullopt;
  text.remove_prefix(scheme.size());
  url where;
  // The user ends at the first ':'; the password may hold any byte but the
  // last '@' ends it.
  if (const auto at = text.rfind('@'); at != std::string_view::npos) {
    const auto user_part = text.substr(0, at);
    const auto colon = user_part.find(':');
    // "a@h" with no colon and "u:@h" with an empty password are refused; ":pw@h" sets only the
    // password.
    if (colon == std::string_view::npos || colon + 1 == user_part.size()) return std::nullopt;
    where.user = user_part.substr(0, colon);
    where.password = user_part.substr(colon + 1);
    text.remove_prefix(at + 1);
  }
  if (const auto slash = text.find('/'); slash != std::string_view::npos) {
    // Everything after the first '/' must be one number, so "h/1/2" is refused.
    const auto db = decimal<unsigned>(text.substr(slash + 1), std::numeric_limits<int>::max());
    if (!db) return std::nullopt;
    where.db = *db;
    text = text.substr(0, slash);
  }
  // What follows the host: nothing, or ':' and the port.
  std::string_view rest;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    // For "[::1]:6380", close is 4, the host becomes "::1" and rest ":6380".
    if (close == std::string_view::npos || !ipv6_address(text.substr(1, close - 1))) return std::nullopt;
    where.host = text.substr(1, close - 1);
    rest = text.substr(close + 1);
  } else {
    // A missing ':' clamps to the end, so "h" has no rest and keeps the default port 6379.
    const auto colon = std::min(text.find(':'), text.size());
    where.host = text.substr(0, colon);
    if (!host_name(where.host)) return std::nullopt;
    rest = text.substr(colon);
  }
  if (!rest.empty()) {
    // A rest that does not start with ':', as in "[::1]x", is refused.
    const auto port = rest.starts_with(':') ? decimal<std::uint16_t>(rest.substr(1), 65535) : std::nullopt;
    if (!port || *port == 0) return std::nullopt;
    where.port = *port;
  }
  return where;
}

std::string masked(const url& where) {
  std::string text{scheme};
  if (!where.password.empty()) {
    // parse_url sets a user only together with a non-empty password, so both are starred or
    // neither.
    text += std::string(where.user.size(), '*') + ":" + std::string(where.password.size(), '*') + "@";
  }
  text += to_string(endpoint{where.host, where.port});
  if (where.db != 0) text += "/" + std::to_string(where.db);
  return text;
}

}  // namespace korvex::redis
