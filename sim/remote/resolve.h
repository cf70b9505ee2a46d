#pragma once
// Name resolution that its caller can give up: a reconnect must end soon
// after Disconnect, also while a name server keeps it waiting.

#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "platform/mt5_api_types.h"

namespace sim::remote {

// How often the waits of a connection attempt look at their abandon flag.
inline constexpr std::chrono::milliseconds abandon_check{20};

// The addresses of host (a name or a numeric address) at port (a number).
// 0 with at least one address; 9 when the deadline passes or abandon is set
// first; 10 when the name is unknown.
MTAPIRES resolve(const std::string& host, const std::string& port, std::chrono::steady_clock::time_point deadline,
                 const std::atomic<bool>& abandon, std::vector<boost::asio::ip::tcp::endpoint>& result);

}  // namespace sim::remote
