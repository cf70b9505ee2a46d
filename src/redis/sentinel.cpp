/*
 * Reads lists of sentinel addresses and asks sentinels where a named master is. parse_endpoints
 * leans on parse_url for the rules of hosts and ports. find_master opens a short-lived connection
 * to each sentinel in list order and takes the first well-formed answer.
 */
#include "redis/sentinel.h"

#include <charconv>

#include "redis/connection.h"
#include "redis/url.h"

namespace korvex::redis {
namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  // Strips spaces and tabs at both ends: "  a:1 " gives "a:1".
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::optional<std::uint16_t> port_number(const std::string& text) {
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // Port 0 and trailing text such as "80x" are refused.
  if (error != std::errc{} || end != text.data() + text.size() || port == 0) return std::nullopt;
  return port;
}

}  // namespace

std::optional<std::vector<endpoint>> parse_endpoints(std::string_view text) {
  std::vector<endpoint> found;
  while (true) {
    const auto comma = text.find(',');
    // An empty item, as in "a:1,,b:2" or an empty text, gives an empty host, which parse_url
    // refuses.
    const auto item = trimmed(text.substr(0, comma));
    // The address reader of Redis URLs knows hosts and ports; an item that
    // would give it a password, a database or no port is refused here.
    const bool plain = item.find_first_of("@/") == std::string_view::npos && !item.ends_with(']');
    const auto read = plain ? parse_url("redis://" + std::string{item}) : std::nullopt;
    // parse_url would fill in a default port, so an item with no ':' is refused here; "[::1]"
    // already failed the ']' test, while "[::1]:80" passes both.
    if (!read || item.rfind(':') == std::string_view::npos) return std::nullopt;
    found.push_back({read->host, read->port});
    if (comma == std::string_view::npos) return found;
    text.remove_prefix(comma + 1);
  }
}

std::string to_string(const endpoint& where) {
  // Hosts from parse_url hold a ':' only when they are IPv6 addresses.
  const bool ipv6 = where.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + where.host + "]" : where.host) + ":" + std::to_string(where.port);
}

std::optional<endpoint> find_master(const sentinels& asked, std::chrono::milliseconds timeout) {
  for (const auto& watcher : asked.watchers) {
    const auto link = opened(watcher.host, watcher.port, timeout, timeout);
    if (!link) continue;
    const auto said = exchange_one(*link, {"SENTINEL", "get-master-addr-by-name", asked.master});
    // A sentinel that cannot be reached, errs, or answers nil because it does not know the master
    // is passed over for the next.
    if (!said || said->type != reply::kind::array || said->elements.size() != 2) continue;
    if (const auto port = port_number(said->elements[1].text)) return endpoint{said->elements[0].text, *port};
  }
  return std::nullopt;
}

}  // namespace korvex::redis
