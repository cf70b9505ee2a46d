/*
 * Implements the blocking HTTP client over one client_connection held in a private impl. Each
 * operation starts one asynchronous Beast or Asio step, runs the private I/O context until that
 * step completes, and throws when it failed. connected() opens the connection lazily, and it is
 * reused while replies keep it alive. It is dropped after any failed step or after a reply saying
 * the server closes it, so the next request opens a fresh one with an empty read buffer.
 */
#include "support/http_client.h"

#include "support/client_stream.h"

#include <optional>
#include <stdexcept>

#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

namespace korvex::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// Linear scan in stored order, so with a header repeated the first match wins.
std::string http_reply::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (beast::iequals(key, name)) return value;
  return {};
}

bool http_reply::has_header(std::string_view name) const {
  for (const auto& entry : headers)
    if (beast::iequals(entry.first, name)) return true;
  return false;
}

struct http_client::impl {
  std::string host;
  std::uint16_t port;
  client_options options;
  asio::io_context io;
  std::optional<client_connection> connection;
  beast::flat_buffer buffer;
  // False once the server said it closes the connection after a reply.
  bool reusable = true;

  // Replaces a connection that the last reply marked as closing; a new one starts reusable and
  // with an empty buffer, since leftover bytes belong to the old stream.
  client_connection& connected() {
    if (!reusable) connection.reset();
    if (!connection) {
      reusable = true;
      buffer.clear();
      connection.emplace(io, host, port, options);
    }
    return *connection;
  }

  template <class Operation>
  void run(const char* what, Operation operation) {
    boost::system::error_code ec;
    // connected() runs before the visit, so connection is set by then; the deadline is renewed for
    // each step, giving every write or read its own full timeout.
    connected().lowest_layer().expires_after(options.timeout);
    connection->visit([&](auto& stream) { operation(stream, ec); });
    try {
      run_until_done(io, ec, what);
    } catch (...) {
      // After a failed or timed-out step the stream's state is unknown, so it is dropped and the
      // next call reconnects.
      connection.reset();
      throw;
    }
  }

  http_reply read_reply(bool head) {
    http::response_parser<http::string_body> parser;
    // For HEAD the parser skips the body, since the length field describes a body that is never
    // sent; without this the read would wait for those bytes.
    parser.skip(head);
    parser.body_limit(64 * 1024 * 1024);
    run("read reply", [&](auto& stream, boost::system::error_code& ec) {
      http::async_read(stream, buffer, parser, [&](boost::system::error_code e, std::size_t) { ec = e; });
    });
    auto message = parser.release();
    http_reply reply;
    reply.status = message.result_int();
    for (const auto& field : message) reply.headers.emplace_back(field.name_string(), field.value());
    reply.body = std::move(message.body());
    // Decides whether the next call reuses this connection.
    reusable = message.keep_alive();
    return reply;
  }
};

http_client::http_client(std::string host, std::uint16_t port, client_options options)
    : impl_(std::make_unique<impl>()) {
  impl_->host = std::move(host);
  impl_->port = port;
  impl_->options = options;
}

http_client::~http_client() = default;

http_reply http_client::request(std::string_view method, std::string_view target, const header_list& headers,
                                std::string body) {
  http::request<http::string_body> message;
  message.method_string(method);
  message.target(target);
  message.version(11);
  message.set(http::field::host, impl_->host);
  for (const auto& [name, value] : headers) message.insert(name, value);
  message.body() = std::move(body);
  // Content-Length is set only when there is a body or the method usually carries one, so a
  // bodiless GET goes out with no length field.
  if (!message.body().empty() || method == "POST" || method == "PUT" || method == "PATCH") message.prepare_payload();
  impl_->run("write request", [&](auto& stream, boost::system::error_code& ec) {
    http::async_write(stream, message, [&](boost::system::error_code e, std::size_t) { ec = e; });
  });
  return impl_->read_reply(method == "HEAD");
}

void http_client::send_raw(std::string_view bytes) {
  impl_->run("write", [&](auto& stream, boost::system::error_code& ec) {
    asio::async_write(stream, asio::buffer(bytes), [&](boost::system::error_code e, std::size_t) { ec = e; });
  });
}

http_reply http_client::read_reply() { return impl_->read_reply(false); }

bool http_client::wait_closed(std::chrono::milliseconds timeout) {
  // No open connection counts as closed.
  if (!impl_->connection) return true;
  auto& connection = *impl_->connection;
  connection.lowest_layer().expires_after(timeout);
  // Reads (and drops) whatever still comes until the connection ends.
  while (true) {
    boost::system::error_code ec;
    connection.visit([&](auto& stream) {
      stream.async_read_some(impl_->buffer.prepare(4096), [&](boost::system::error_code e, std::size_t) { ec = e; });
    });
    impl_->io.restart();
    impl_->io.run();
    if (ec) {
      impl_->connection.reset();
      // Any error but the deadline, end of stream included, means the server closed; the deadline
      // means it was still open. Either way the connection is dropped.
      return ec != beast::error::timeout;
    }
  }
}

http_reply http_request(const std::string& host, std::uint16_t port, std::string_view method, std::string_view target,
                        const header_list& headers, std::string body, client_options options) {
  http_client client(host, port, options);
  return client.request(method, target, headers, std::move(body));
}

}  // namespace korvex::test
