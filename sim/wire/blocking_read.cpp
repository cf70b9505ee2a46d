#include "wire/blocking_read.h"

#include <boost/asio/read.hpp>

#include <array>

namespace sim::wire {

std::optional<frame> read_frame(boost::asio::ip::tcp::socket& socket) {
  std::array<char, header_size> head{};
  boost::system::error_code error;
  boost::asio::read(socket, boost::asio::buffer(head), error);
  if (error) return std::nullopt;
  const auto header = decode_header({head.data(), head.size()});
  if (!header) return std::nullopt;
  // The body size counts the type and the id, which the header holds.
  frame result{header->type, header->id, std::string(header->body_size - (header_size - 4), '\0')};
  boost::asio::read(socket, boost::asio::buffer(result.payload), error);
  if (error) return std::nullopt;
  return result;
}

}  // namespace sim::wire
