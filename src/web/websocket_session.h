#pragma once

#include "web/log.h"
#include "web/log_guard.h"
#include "web/server_core.h"
#include "web/stream_traits.h"
#include "web/websocket.h"
#include "web/websocket_session_base.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace web::detail {

// One WebSocket connection. Everything runs on the connection's I/O thread: one
// read always pending, at most one write; the queue of its
// websocket_connection handle is drained by writes, and a requested close
// is sent once the queue is empty. The close or error callback runs exactly
// once, from finish().
template <class Stream>
class websocket_session final : public websocket_session_base,
                                public std::enable_shared_from_this<websocket_session<Stream>> {
 public:
  websocket_session(std::shared_ptr<server_core> core, Stream stream, connection_slots::slot slot,
                    const websocket_callbacks& callbacks)
      : core_(std::move(core)),
        slot_(std::move(slot)),
        ws_(std::move(stream)),
        executor_(ws_.get_executor()),
        callbacks_(callbacks) {}
  ~websocket_session() override { core_->sessions->remove(this); }

  void start(boost::beast::http::request<boost::beast::http::string_body> upgrade) {
    namespace websocket = boost::beast::websocket;
    upgrade_ = std::move(upgrade);
    conn_ = std::make_shared<websocket_connection>(this->weak_from_this(), core_->settings.websocket_queue_limit);
    if (!core_->enlist(this->shared_from_this())) return conn_->mark_closed();

    // The WebSocket stream keeps its own timeouts from here on. It pings
    // each time half its idle time has passed and drops a peer from which
    // nothing came since the previous ping.
    websocket::stream_base::timeout timeouts =
        websocket::stream_base::timeout::suggested(boost::beast::role_type::server);
    timeouts.handshake_timeout = core_->settings.read_timeout;
    timeouts.idle_timeout = 2 * core_->settings.websocket_ping_interval;
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    // With a bad-message callback the session measures messages itself,
    // so that the route can answer an oversized one like any other bad
    // message; without one the library closes with 1009.
    ws_.read_message_max(callbacks_.on_bad_message ? 0 : core_->settings.websocket_message_limit);
    ws_.set_option(
        websocket::stream_base::decorator([name = core_->settings.server_name](websocket::response_type& res) {
          res.set(boost::beast::http::field::server, name);
        }));
    ws_.async_accept(upgrade_, [self = this->shared_from_this()](boost::beast::error_code ec) { self->on_accept(ec); });
  }

  void notify() override {
    core_->sessions->post(executor_, [self = this->shared_from_this()] { self->write_next(); });
  }

  void abort(std::string reason) override {
    core_->sessions->post(executor_, [self = this->shared_from_this(), reason = std::move(reason)]() mutable {
      if (self->finished_) return;
      if (!self->local_close_reason_) self->local_close_reason_ = std::move(reason);
      self->conn_->mark_closed();
      close_socket(self->ws_);
    });
  }

  void shutdown() override { abort("server stopping"); }

 private:
  void on_accept(boost::beast::error_code ec) {
    // The library has read what it needed of the upgrade request.
    upgrade_ = {};
    if (ec) {
      static log_throttle cause;
      log_throttled(cause, log_level::warning, "websocket handshake failed: " + ec.message());
      conn_->mark_closed();
      return;
    }
    opened_ = true;
    guarded([&] {
      if (callbacks_.on_open) callbacks_.on_open(conn_);
    });
    read_next();
    write_next();
  }

  // Reads a message in pieces of at most 4 KiB into a buffer of their own
  // and gathers them apart, so that a message's size is known before the
  // whole of it is held, and so that what it holds can be let go while a
  // read is still pending.
  void read_next() {
    ws_.async_read_some(piece_, max_piece, [self = this->shared_from_this()](boost::beast::error_code ec, std::size_t) {
      self->on_read(ec);
    });
  }

  void on_read(boost::beast::error_code ec) {
    if (ec) return finish(ec);
    const auto piece = piece_.data();
    const std::string_view bytes(static_cast<const char*>(piece.data()), piece.size());
    // Once a close is under way the application hears nothing more but the
    // close itself, so nothing read is kept.
    if (!conn_->is_open()) {
      piece_.consume(bytes.size());
      return read_next();
    }
    const std::size_t limit = std::min(conn_->message_limit(), core_->settings.websocket_message_limit);
    if (discarding_ || message_.size() + bytes.size() > limit) {
      const bool reported = discarding_;
      piece_.consume(bytes.size());
      release_message();
      discarding_ = !ws_.is_message_done();
      if (!reported) report_oversized(limit);
      return read_next();
    }
    message_.append(bytes);
    piece_.consume(bytes.size());
    if (!ws_.is_message_done()) return read_next();
    const std::string data = std::exchange(message_, {});
    if (callbacks_.on_message) guarded([&] { callbacks_.on_message(conn_, data, !ws_.got_text()); });
    read_next();
  }

  // The rest of the message is read and dropped; the route decides
  // whether the connection stays.
  void report_oversized(std::size_t limit) {
    if (!callbacks_.on_bad_message) return;
    std::string reason = "message exceeds " + std::to_string(limit) + " bytes";
    guarded([&] { callbacks_.on_bad_message(conn_, reason); });
  }

  // What a message gathered so far goes back at once, however large it grew.
  void release_message() { std::string().swap(message_); }

  void write_next() {
    // A connection that is being closed keeps nothing of a message it was
    // sending, even while its peer takes its time over the close.
    if (!message_.empty() && !conn_->is_open()) release_message();
    if (writing_ || finished_ || !opened_) return;
    if (auto message = conn_->take_next()) {
      writing_ = true;
      ws_.text(true);
      ws_.async_write(boost::asio::buffer(*message),
                      [self = this->shared_from_this(), message](boost::beast::error_code ec, std::size_t) {
                        self->writing_ = false;
                        self->conn_->written(message->size());
                        if (ec) return self->drop();
                        self->write_next();
                      });
      return;
    }
    auto reason = conn_->close_request();
    if (!reason || close_sent_) return;
    close_sent_ = true;
    writing_ = true;
    local_close_reason_ = *reason;
    // A close frame carries at most 123 bytes of reason.
    boost::beast::websocket::close_reason frame(boost::beast::websocket::close_code::normal,
                                                std::string_view(*reason).substr(0, 123));
    ws_.async_close(frame, [self = this->shared_from_this()](boost::beast::error_code ec) {
      self->writing_ = false;
      if (ec) self->drop();
    });
  }

  void drop() { close_socket(ws_); }

  void finish(boost::beast::error_code ec) {
    if (finished_) return;
    finished_ = true;
    conn_->mark_closed();
    if (local_close_reason_) {
      guarded([&] {
        if (callbacks_.on_close) callbacks_.on_close(conn_, *local_close_reason_);
      });
    } else if (ec == boost::beast::websocket::error::closed) {
      std::string reason(ws_.reason().reason.c_str());
      guarded([&] {
        if (callbacks_.on_close) callbacks_.on_close(conn_, reason);
      });
    } else {
      static log_throttle cause;
      log_throttled(cause, log_level::debug, "websocket connection failed: " + ec.message());
      guarded([&] {
        if (callbacks_.on_error) callbacks_.on_error(conn_);
      });
    }
    drop();
  }

  // A throwing callback must not take an I/O thread with it.
  template <class Callback>
  static void guarded(Callback&& callback) {
    try {
      callback();
    } catch (const std::exception& e) {
      log(log_level::error, log_excerpt(e.what()));
    } catch (...) {
      log(log_level::error, "unknown exception in a websocket callback");
    }
  }

  std::shared_ptr<server_core> core_;
  connection_slots::slot slot_;
  boost::beast::websocket::stream<Stream> ws_;
  io_executor executor_;  // the context's own, not a type-erased one: posted to per message
  const websocket_callbacks& callbacks_;
  boost::beast::http::request<boost::beast::http::string_body> upgrade_;
  websocket_ptr conn_;
  // At most one piece: a read in progress may hold no more.
  static constexpr std::size_t max_piece = 4 * 1024;
  boost::beast::flat_buffer piece_;
  std::string message_;
  std::optional<std::string> local_close_reason_;
  bool opened_ = false;
  bool writing_ = false;
  bool close_sent_ = false;
  bool finished_ = false;
  // The rest of an oversized message is being read and dropped.
  bool discarding_ = false;
};

}  // namespace web::detail
