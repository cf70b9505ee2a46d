#pragma once

#include <algorithm>
#include <chrono>
#include <type_traits>

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

namespace web::detail {

using plain_stream = boost::beast::tcp_stream;
using tls_stream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

template <class Stream>
inline constexpr bool is_tls_stream = std::is_same_v<Stream, tls_stream>;

// How long a closing connection may take to say goodbye.
inline std::chrono::milliseconds closing_timeout(std::chrono::milliseconds read_timeout)
{
    return std::min<std::chrono::milliseconds>(read_timeout, std::chrono::seconds(2));
}

} // namespace web::detail
