#include "remote/link.h"

#include "remote/resolve.h"
#include "wire/blocking_read.h"

#include <poll.h>
#include <sys/socket.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace sim::remote {

namespace {

using boost::asio::ip::tcp;
using clock_type = std::chrono::steady_clock;

// Runs the context until done is set, the deadline passes or abandon is
// set; in the latter cases the socket is closed, so the pending operation
// ends, and false returned.
bool run_until(boost::asio::io_context& io, tcp::socket& socket, const bool& done, clock_type::time_point deadline,
               const std::atomic<bool>& abandon) {
  io.restart();
  while (!done) {
    const auto now = clock_type::now();
    if (abandon || now >= deadline) {
      boost::system::error_code ignored;
      socket.close(ignored);
      io.restart();
      io.run();
      return false;
    }
    io.run_one_until(std::min(deadline, now + abandon_check));
  }
  return true;
}

// A number of the welcome; fallback when it is missing (an older server).
std::uint64_t number(const nlohmann::json& answer, const char* key, std::uint64_t fallback) {
  const auto it = answer.find(key);
  return it != answer.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : fallback;
}

// A time of the welcome, 0 when missing; at most 2^32 - 1 ms, so that sums
// with clock readings cannot overflow.
std::chrono::milliseconds milliseconds(const nlohmann::json& answer, const char* key) {
  return std::chrono::milliseconds(std::min<std::uint64_t>(number(answer, key, 0), 0xffffffffu));
}

}  // namespace

MTAPIRES link::open(const std::string& host, const std::string& port, const hello& greeting,
                    std::chrono::milliseconds timeout, std::unique_ptr<link>& result,
                    const std::atomic<bool>& abandon) {
  std::unique_ptr<link> made(new link);
  const auto deadline = clock_type::now() + timeout;
  std::vector<tcp::endpoint> endpoints;
  if (const MTAPIRES found = resolve(host, port, deadline, abandon, endpoints); found != MT_RET_OK) return found;

  boost::system::error_code error;
  bool done = false;
  boost::asio::async_connect(made->socket_, endpoints, [&](const boost::system::error_code& failure, const auto&) {
    error = failure;
    done = true;
  });
  if (!run_until(made->io_, made->socket_, done, deadline, abandon)) return MT_RET_ERR_TIMEOUT;
  if (error) return MT_RET_ERR_CONNECTION;
  made->socket_.set_option(tcp::no_delay(true), error);
  made->socket_.set_option(boost::asio::socket_base::keep_alive(true), error);

  const std::string hello = wire::encode(wire::frame_type::hello, 0,
                                         {{"protocol", wire::protocol_version},
                                          {"login", greeting.login},
                                          {"password", greeting.password},
                                          {"session", greeting.session},
                                          {"heartbeat_ms", greeting.heartbeat.count()}});
  std::array<char, wire::header_size> head{};
  std::string body;
  done = false;
  boost::asio::async_write(
      made->socket_, boost::asio::buffer(hello), [&](const boost::system::error_code& failure, std::size_t) {
        if (failure) {
          error = failure;
          done = true;
          return;
        }
        boost::asio::async_read(made->socket_, boost::asio::buffer(head),
                                [&](const boost::system::error_code& failure, std::size_t) {
                                  const auto header = wire::decode_header({head.data(), head.size()});
                                  if (failure || !header || header->type != wire::frame_type::welcome) {
                                    error = failure ? failure : boost::asio::error::invalid_argument;
                                    done = true;
                                    return;
                                  }
                                  body.resize(header->body_size - (wire::header_size - 4));
                                  boost::asio::async_read(made->socket_, boost::asio::buffer(body),
                                                          [&](const boost::system::error_code& failure, std::size_t) {
                                                            error = failure;
                                                            done = true;
                                                          });
                                });
      });
  if (!run_until(made->io_, made->socket_, done, deadline, abandon)) return MT_RET_ERR_TIMEOUT;
  if (error) return MT_RET_ERR_CONNECTION;

  const auto answer = nlohmann::json::parse(body, nullptr, false);
  if (!answer.is_object() || !answer.contains("code") || !answer["code"].is_number_unsigned())
    return MT_RET_ERR_CONNECTION;
  const auto code = answer["code"].get<MTAPIRES>();
  if (code != MT_RET_OK) return code;
  welcome& told = made->welcome_;
  told.heartbeat = milliseconds(answer, "heartbeat_ms");
  told.remember = milliseconds(answer, "remember_ms");
  told.remember_count = number(answer, "remember_count", told.remember_count);
  told.accepted = number(answer, "accepted", 0);
  const auto server = answer.find("server");
  if (server == answer.end() || !server->is_number_unsigned() || told.heartbeat.count() == 0)
    return MT_RET_ERR_CONNECTION;
  told.server = server->get<std::uint64_t>();
  made->last_heard_ = clock_type::now().time_since_epoch().count();
  result = std::move(made);
  return code;
}

link::written link::write(const std::string& frame) {
  std::lock_guard lock(write_mutex_);
  wrote_ = true;
  // A server that goes on pinging but has stopped reading would hold a
  // blocking write, and every writer queued behind this lock, for ever. A
  // write may wait for the server to take more of it as long as a silent
  // server is given; then the connection is ended like a silent one's, and
  // the reader's reconnect sends the request again.
  const auto patience = welcome_.heartbeat * wire::silent_intervals;
  auto deadline = clock_type::now() + patience;
  const int handle = socket_.native_handle();
  std::size_t sent = 0;
  while (sent < frame.size()) {
    const ssize_t wrote = ::send(handle, frame.data() + sent, frame.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (wrote > 0) {
      sent += static_cast<std::size_t>(wrote);
      deadline = clock_type::now() + patience;
      continue;
    }
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_type::now()).count();
      pollfd writable{handle, POLLOUT, 0};
      if (left > 0 && ::poll(&writable, 1, static_cast<int>(std::min<std::int64_t>(left, 1000))) >= 0) continue;
      if (left > 0 && errno == EINTR) continue;
      shut();
    }
    break;
  }
  if (sent == frame.size()) return written::whole;
  return sent == 0 ? written::none : written::part;
}

void link::ping() {
  static const std::string frame = wire::encode(wire::frame_type::ping, 0, nlohmann::json::object());
  if (wrote_.exchange(false)) return;
  std::unique_lock lock(write_mutex_, std::try_to_lock);
  if (!lock) return;  // something is being written: no need to say more
  // Without waiting: the caller also watches for a silent server, which a
  // blocked write would keep it from.
  const ssize_t sent = ::send(socket_.native_handle(), frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  // Nothing sent (a full buffer: the server has plenty to read) or all of
  // it is fine; a part would break the framing.
  if (sent > 0 && static_cast<std::size_t>(sent) < frame.size()) shut();
}

std::chrono::steady_clock::duration link::silent_for() const {
  return clock_type::now() - clock_type::time_point(clock_type::duration(last_heard_.load()));
}

std::optional<wire::frame> link::read() {
  auto frame = wire::read_frame(socket_);
  if (frame) last_heard_ = clock_type::now().time_since_epoch().count();
  return frame;
}

void link::shut() { ::shutdown(socket_.native_handle(), SHUT_RDWR); }

}  // namespace sim::remote
