/*
 * Opens the connection under the test clients: a TCP connect and, when TLS is asked for, a client
 * handshake that skips certificate checks. Each step runs to completion on the caller's I/O
 * context within the options' timeout. The stream ends up in just one of the two optionals, which
 * the header's accessors then pick from.
 */
#include "support/client_stream.h"

#include <stdexcept>

#include <boost/asio/ip/tcp.hpp>

namespace korvex::test {

namespace asio = boost::asio;

client_connection::client_connection(asio::io_context& io, const std::string& host, std::uint16_t port,
                                     const client_options& options) {
  asio::ip::tcp::endpoint endpoint(asio::ip::make_address(host), port);
  boost::system::error_code ec;
  plain_stream stream(io);
  stream.expires_after(options.timeout);
  stream.async_connect(endpoint, [&](boost::system::error_code e) { ec = e; });
  run_until_done(io, ec, "connect");
  if (!options.tls) {
    plain_.emplace(std::move(stream));
    return;
  }
  tls_context_.set_verify_mode(asio::ssl::verify_none);
  // The plain stream is moved into the TLS wrapper, so plain_ stays empty and lowest_layer reaches
  // the socket through the TLS stream.
  tls_.emplace(std::move(stream), tls_context_);
  boost::beast::get_lowest_layer(*tls_).expires_after(options.timeout);
  tls_->async_handshake(asio::ssl::stream_base::client, [&](boost::system::error_code e) { ec = e; });
  run_until_done(io, ec, "TLS handshake");
}

void run_until_done(asio::io_context& io, const boost::system::error_code& ec, const char* what) {
  io.restart();
  io.run();
  if (ec) throw std::runtime_error(std::string(what) + ": " + ec.message());
}

}  // namespace korvex::test
