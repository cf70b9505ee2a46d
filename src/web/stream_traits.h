#pragma once

#include <algorithm>
#include <chrono>
#include <type_traits>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

namespace web::detail {

// A connection lives on the one I/O context it was accepted for, which one
// thread runs: its operations need no strand, and its executor is the
// context's own rather than a type-erased one. Time limits are kept by the
// sessions themselves (one deadline per connection, not a timer per
// operation).
using io_executor = boost::asio::io_context::executor_type;
using plain_stream = boost::asio::basic_stream_socket<boost::asio::ip::tcp, io_executor>;
using tls_stream = boost::beast::ssl_stream<plain_stream>;

template <class Stream>
inline constexpr bool is_tls_stream = std::is_same_v<Stream, tls_stream>;

// How long a closing connection may take to say goodbye.
inline std::chrono::milliseconds closing_timeout(std::chrono::milliseconds read_timeout) {
  return std::min<std::chrono::milliseconds>(read_timeout, std::chrono::seconds(2));
}

// Closes the connection's socket under whatever layers it has; the pending
// operations end with an error.
template <class Stream>
void close_socket(Stream& stream) {
  boost::system::error_code ignored;
  boost::beast::get_lowest_layer(stream).close(ignored);
}

}  // namespace web::detail
