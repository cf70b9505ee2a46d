#pragma once
// Redis Sentinel as the client uses it: the sentinels that watch one master
// by its name, asked in turn for where the master is now.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::redis {

struct endpoint {
  std::string host;  // without the brackets of an IPv6 address
  std::uint16_t port = 0;
};

struct sentinels {
  std::vector<endpoint> watchers;
  // The name the sentinels know the master by.
  std::string master;
};

// "host:port[,host:port...]", each host a name, an IPv4 address or an IPv6
// address in brackets, each port given; white space around an item is
// allowed. Nothing when any item is not of that form or the list is empty.
std::optional<std::vector<endpoint>> parse_endpoints(std::string_view text);

// host:port, an IPv6 host in brackets.
std::string to_string(const endpoint& where);

// The master's address as the first sentinel that knows it says, each one
// asked within `timeout`; nothing when none does.
std::optional<endpoint> find_master(const sentinels& asked, std::chrono::milliseconds timeout);

}  // namespace korvex::redis
