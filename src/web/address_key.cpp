/*
 * Builds the sixteen-byte rate-limit key of a client address.
 */
#include "web/address_key.h"

#include <algorithm>

namespace web {

std::string address_key(const boost::asio::ip::address& address) {
  namespace ip = boost::asio::ip;
  const ip::address_v6 v6 = address.is_v4() ? ip::make_address_v6(ip::v4_mapped, address.to_v4()) : address.to_v6();
  auto bytes = v6.to_bytes();
  // Bytes 8 to 15 hold the interface identifier; zeroing them leaves only the /64 prefix.
  if (!v6.is_v4_mapped()) std::fill(bytes.begin() + 8, bytes.end(), 0);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace web
