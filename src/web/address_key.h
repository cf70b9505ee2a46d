#pragma once
// The key of a client address's rate limit.

#include <string>

#include <boost/asio/ip/address.hpp>

namespace web {

// Sixteen bytes. An IPv4 address (in either spelling, plain or IPv6-mapped)
// is kept whole; an IPv6 address is cut to its /64 network, since a host is
// handed a whole /64 and picks addresses in it at will: keyed by its full
// address, it could start afresh with every new one.
std::string address_key(const boost::asio::ip::address& address);

}  // namespace web
