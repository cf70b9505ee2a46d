#pragma once
// Where a Redis server is: the one form of address the gateway accepts,
// redis://[[user]:password@]host[:port][/db], the host a name, an IPv4
// address or an IPv6 address in brackets, the user one of Redis's access
// control lists (the default user without one).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvex::redis {

struct url {
  std::string host;  // without the brackets of an IPv6 address
  std::uint16_t port = 6379;
  std::string user;      // empty: the default user
  std::string password;  // empty: no AUTH
  unsigned db = 0;
};

// Nothing when `text` is not of the form above.
std::optional<url> parse_url(std::string_view text);

// The address as parse_url reads it, the user and the password as one '*'
// per byte.
std::string masked(const url& where);

}  // namespace korvex::redis
