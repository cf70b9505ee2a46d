#pragma once
// The connection under the test clients: a TCP stream, optionally wrapped in
// TLS, driven by a private I/O context.

#include "support/http_client.h"

#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

namespace korvex::test {

using plain_stream = boost::beast::tcp_stream;
using tls_stream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// Connects (and shakes hands when TLS is asked for) or throws.
class client_connection {
 public:
  client_connection(boost::asio::io_context& io, const std::string& host, std::uint16_t port,
                    const client_options& options);

  bool tls() const { return tls_.has_value(); }
  // Moves the stream out (for a WebSocket over it); the connection must
  // stay alive while a TLS stream is in use, as it holds the TLS context.
  plain_stream take_plain() { return std::move(*plain_); }
  tls_stream take_tls() { return std::move(*tls_); }
  plain_stream& lowest_layer() { return tls_ ? boost::beast::get_lowest_layer(*tls_) : *plain_; }

  // Calls f with the stream in use (plain or TLS).
  template <class F>
  decltype(auto) visit(F&& f) {
    if (tls_) return f(*tls_);
    return f(*plain_);
  }

 private:
  boost::asio::ssl::context tls_context_{boost::asio::ssl::context::tls_client};
  std::optional<plain_stream> plain_;
  std::optional<tls_stream> tls_;
};

// Runs the I/O context until the started operation completes, and throws
// when it failed.
void run_until_done(boost::asio::io_context& io, const boost::system::error_code& ec, const char* what);

}  // namespace korvex::test
