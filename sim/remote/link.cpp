#include "remote/link.h"

#include "wire/blocking_read.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <sys/socket.h>

#include <array>

namespace sim::remote {

namespace {

using boost::asio::ip::tcp;
using clock_type = std::chrono::steady_clock;

// Runs the context until done is set or the deadline passes; in the latter
// case the socket is closed, so the pending operation ends, and false
// returned.
bool run_until(boost::asio::io_context& io, tcp::socket& socket, const bool& done, clock_type::time_point deadline) {
  io.restart();
  while (!done) {
    if (io.run_one_until(deadline) == 0 && !done) {
      boost::system::error_code ignored;
      socket.close(ignored);
      io.restart();
      io.run();
      return false;
    }
  }
  return true;
}

}  // namespace

MTAPIRES link::open(const std::string& host, const std::string& port, std::uint64_t login,
                    const std::string& password, std::chrono::milliseconds timeout, std::unique_ptr<link>& result) {
  std::unique_ptr<link> made(new link);
  const auto deadline = clock_type::now() + timeout;
  boost::system::error_code error;
  tcp::resolver resolver(made->io_);
  const auto endpoints = resolver.resolve(host, port, error);
  if (error) return MT_RET_ERR_CONNECTION;

  bool done = false;
  boost::asio::async_connect(made->socket_, endpoints, [&](const boost::system::error_code& failure, const auto&) {
    error = failure;
    done = true;
  });
  if (!run_until(made->io_, made->socket_, done, deadline)) return MT_RET_ERR_TIMEOUT;
  if (error) return MT_RET_ERR_CONNECTION;
  made->socket_.set_option(tcp::no_delay(true), error);
  made->socket_.set_option(boost::asio::socket_base::keep_alive(true), error);

  const std::string hello = wire::encode(
      wire::frame_type::hello, 0, {{"protocol", wire::protocol_version}, {"login", login}, {"password", password}});
  std::array<char, wire::header_size> head{};
  std::string body;
  done = false;
  boost::asio::async_write(made->socket_, boost::asio::buffer(hello), [&](const boost::system::error_code& failure,
                                                                          std::size_t) {
    if (failure) {
      error = failure;
      done = true;
      return;
    }
    boost::asio::async_read(made->socket_, boost::asio::buffer(head), [&](const boost::system::error_code& failure,
                                                                          std::size_t) {
      const auto header = wire::decode_header({head.data(), head.size()});
      if (failure || !header || header->type != wire::frame_type::welcome) {
        error = failure ? failure : boost::asio::error::invalid_argument;
        done = true;
        return;
      }
      body.resize(header->body_size - (wire::header_size - 4));
      boost::asio::async_read(made->socket_, boost::asio::buffer(body), [&](const boost::system::error_code& failure,
                                                                            std::size_t) {
        error = failure;
        done = true;
      });
    });
  });
  if (!run_until(made->io_, made->socket_, done, deadline)) return MT_RET_ERR_TIMEOUT;
  if (error) return MT_RET_ERR_CONNECTION;

  const auto welcome = nlohmann::json::parse(body, nullptr, false);
  if (!welcome.is_object() || !welcome.contains("code") || !welcome["code"].is_number_unsigned())
    return MT_RET_ERR_CONNECTION;
  const auto code = welcome["code"].get<MTAPIRES>();
  if (code == MT_RET_OK) result = std::move(made);
  return code;
}

bool link::write(const std::string& frame) {
  std::lock_guard lock(write_mutex_);
  boost::system::error_code error;
  boost::asio::write(socket_, boost::asio::buffer(frame), error);
  return !error;
}

std::optional<wire::frame> link::read() { return wire::read_frame(socket_); }

void link::shut() { ::shutdown(socket_.native_handle(), SHUT_RDWR); }

}  // namespace sim::remote
