#pragma once
// Reading whole frames from a blocking socket, for the library's remote link
// (and tests that talk to the trade server frame by frame).

#include "wire/protocol.h"

#include <boost/asio/ip/tcp.hpp>

#include <optional>

namespace sim::wire {

// The next whole frame; nothing once the peer has closed, on a read error,
// or when the header is refused (too long, unknown type).
std::optional<frame> read_frame(boost::asio::ip::tcp::socket& socket);

}  // namespace sim::wire
