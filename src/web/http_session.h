#pragma once

#include "web/address_key.h"
#include "web/completion.h"
#include "web/cors.h"
#include "web/header_fields.h"
#include "web/log.h"
#include "web/log_guard.h"
#include "web/response_head.h"
#include "web/server_core.h"
#include "web/stream_traits.h"
#include "web/websocket_session.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

namespace web::detail {

namespace http = boost::beast::http;

// One HTTP connection: reads a request, runs it through the server core,
// writes the response (now or when a deferred response completes), and so
// on while the client keeps the connection alive. An upgrade to a WebSocket
// route hands the stream over to a websocket_session.
//
// Everything runs on the one thread of the connection's I/O context. A
// request answered by its handler at once is written straight away; only a
// deferred one makes a completion and comes back through a post. The
// connection's buffers (read buffer, answer head, answer body) are kept
// between requests: a handler's response starts with the body buffer of the
// connection, empty but with the room earlier answers grew, so text a
// handler appends to it goes straight into the buffer that is written.
template <class Stream>
class http_session final : public session,
                           public completion_source,
                           public std::enable_shared_from_this<http_session<Stream>> {
 public:
  http_session(std::shared_ptr<server_core> core, Stream stream, connection_slots::slot slot)
      : core_(std::move(core)),
        slot_(std::move(slot)),
        stream_(std::move(stream)),
        executor_(stream_.get_executor()),
        timer_(executor_),
        buffer_(read_buffer_limit(core_->settings)),
        peer_(peer_address(stream_)) {
    if (core_->address_limiter && peer_) address_ = address_key(*peer_);
  }
  ~http_session() override { core_->sessions->remove(this); }

  // On the connection's I/O thread.
  void start() {
    if (!core_->enlist(this->shared_from_this())) return close_now();
    if constexpr (is_tls_stream<Stream>) {
      set_deadline(core_->settings.read_timeout);
      stream_.async_handshake(boost::asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](boost::beast::error_code ec) {
                                if (ec) {
                                  static log_throttle cause;
                                  log_throttled(cause, log_level::warning, "TLS handshake failed: " + ec.message());
                                  return self->close_now();
                                }
                                self->read_request();
                              });
    } else {
      read_request();
    }
  }

  void shutdown() override {
    boost::asio::post(executor_, [self = this->shared_from_this()] { self->close_now(); });
  }

  // A handler deferred its answer: it comes back to this thread through
  // a post. The completion may be held by work that the routes own (a
  // trade waiting in a pool), so it must not own the core that owns the
  // routes, and the thread that completes it must not hold the session:
  // were it the last holder after the server has gone, the session would
  // end with its I/O context already destroyed.
  std::shared_ptr<completion> make_completion() override {
    return std::make_shared<completion>(
        [sessions = core_->sessions, executor = executor_, weak = this->weak_from_this()](response res) {
          sessions->post_to(weak, executor,
                            [res = std::move(res)](http_session& self) mutable { self.deliver(std::move(res)); });
        });
  }

  // The same way back, for a request the middleware held.
  std::shared_ptr<completion> make_resumption() override {
    return std::make_shared<completion>(
        [sessions = core_->sessions, executor = executor_, weak = this->weak_from_this()](response res) {
          sessions->post_to(weak, executor,
                            [res = std::move(res)](http_session& self) mutable { self.resume(std::move(res)); });
        });
  }

 private:
  using message = http::request<http::string_body, header_fields>;
  using clock = std::chrono::steady_clock;

  // One deadline per connection instead of a timer per operation: each
  // step only moves deadline_, and the one timer wakes at the latest
  // every check period to compare. A deadline never comes sooner than
  // one check period from when it is set, apart from the closing one,
  // so the timer is rarely re-armed.
  void set_deadline(std::chrono::milliseconds within) {
    auto now = clock::now();
    deadline_ = now + within;
    if (!timer_armed_ || deadline_ < timer_.expiry()) arm_timer(now);
  }

  // While a handler or a deferred answer has the request, no time limit
  // runs (the routes bound their own work).
  void clear_deadline() { deadline_ = clock::time_point::max(); }

  std::chrono::milliseconds check_period() const {
    return std::max(std::chrono::milliseconds(1), std::min(core_->settings.read_timeout, core_->settings.idle_timeout));
  }

  void arm_timer(clock::time_point now) {
    timer_armed_ = true;
    timer_.expires_at(std::min(deadline_, now + check_period()));
    timer_.async_wait([weak = this->weak_from_this()](boost::system::error_code ec) {
      // An error: a nearer deadline replaced this wait, or the
      // connection is gone.
      if (ec) return;
      if (auto self = weak.lock()) self->on_timer();
    });
  }

  void on_timer() {
    timer_armed_ = false;
    if (closed_) return;
    auto now = clock::now();
    // The socket's pending operation ends with an error, which closes.
    if (now >= deadline_) return close_socket(stream_);
    arm_timer(now);
  }

  // Beyond the header limit, room for one read: the parser then reports
  // an over-long header as such, and a chunk-size line or trailer that
  // never ends fills this and no more.
  static std::size_t read_buffer_limit(const server_settings& settings) {
    return std::size_t{settings.header_limit} + 16 * 1024;
  }

  // Enough for the usual JSON answer; a connection that waits idle holds
  // no more than this besides its read buffer.
  static constexpr std::size_t kept_body_capacity = 4 * 1024;

  // A buffer that grew for one large request is not kept for the
  // connection's life.
  void release_grown_buffer() {
    if (buffer_.capacity() > 16 * 1024 && buffer_.size() < 4 * 1024) buffer_.shrink_to_fit();
  }

  // Between requests the idle timeout applies until the next request's
  // first bytes arrive; from then the read timeout covers header and body.
  void wait_for_request() {
    if (core_->stopping) return close();
    release_grown_buffer();
    if (buffer_.size() > 0) return read_request();
    set_deadline(core_->settings.idle_timeout);
    stream_.async_read_some(buffer_.prepare(1024),
                            [self = this->shared_from_this()](boost::beast::error_code ec, std::size_t n) {
                              if (ec) return self->close_now();
                              self->buffer_.commit(n);
                              self->read_request();
                            });
  }

  void read_request() {
    // Nothing of the last request is used any more: its fields' memory
    // serves the next.
    request_.reset();
    parser_.reset();
    fields_memory_.reset();
    parser_.emplace(std::piecewise_construct, std::make_tuple(),
                    std::make_tuple(std::pmr::polymorphic_allocator<char>(fields_memory_.resource())));
    parser_->header_limit(core_->settings.header_limit);
    parser_->body_limit(core_->settings.body_limit);
    set_deadline(core_->settings.read_timeout);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](boost::beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(boost::beast::error_code ec) {
    started_ = clock::now();
    clear_deadline();
    if (ec == http::error::header_limit) return send_error(431);
    if (ec == http::error::body_limit) return send_error(413);
    if (ec && ec.category() == http::make_error_code(http::error::bad_target).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message)
      return send_error(400);
    if (ec) {
      if (ec != http::error::end_of_stream) {
        static log_throttle cause;
        log_throttled(cause, log_level::debug, "connection closed while reading: " + ec.message());
      }
      return close_now();
    }
    message msg = parser_->release();
    parser_.reset();
    if (auto refusal = core_->admit(address_)) return send_refusal(std::move(*refusal), msg.keep_alive());
    if (boost::beast::websocket::is_upgrade(msg)) {
      auto path = std::string_view(msg.target()).substr(0, std::string_view(msg.target()).find('?'));
      if (const websocket_callbacks* callbacks = core_->find_websocket(path))
        return upgrade(*callbacks, std::move(msg));
    }
    dispatch(std::move(msg));
  }

  void upgrade(const websocket_callbacks& callbacks, message msg) {
    // An upgrade's body means nothing; it is not kept.
    std::string().swap(msg.body());
    if (callbacks.on_accept) {
      bool accepted = false;
      try {
        accepted = callbacks.on_accept(to_request(message(msg)));
      } catch (const std::exception& e) {
        log(log_level::error, log_excerpt(e.what()));
      }
      if (!accepted) return send_error(403);
    }
    // From here the stream belongs to the WebSocket session: a shutdown
    // that reaches this session later must leave it alone, and so must
    // its timer.
    upgraded_ = true;
    stop_timer();
    std::make_shared<websocket_session<Stream>>(core_, std::move(stream_), std::move(slot_), callbacks)
        ->start(on_the_heap(msg));
  }

  // The upgrade request in memory of its own: the WebSocket session
  // outlives this connection and its fields' memory.
  static http::request<http::string_body> on_the_heap(const message& msg) {
    http::request<http::string_body> copy;
    copy.method_string(msg.method_string());
    copy.target(msg.target());
    copy.version(msg.version());
    copy_fields(msg.base(), copy.base());
    return copy;
  }

  static request to_request(message msg) {
    auto m = method_from_name(msg.method_string());
    std::string target(msg.target());
    std::string body = std::move(msg.body());
    // The fields move with their memory: no field is copied.
    request made(m.value_or(web::method::get), std::move(target), static_cast<header_fields&&>(msg.base()),
                 std::move(body));
    if (!m) made.mark_method_unknown();
    return made;
  }

  void dispatch(message msg) {
    keep_alive_ = msg.keep_alive();
    head_ = msg.method() == http::verb::head;
    if (log_enabled(log_level::debug))
      log(log_level::debug, "Request: " + log_excerpt(msg.method_string(), 32) + " " + log_excerpt(msg.target()));
    request_.emplace(to_request(std::move(msg)));
    if (peer_) request_->set_client_address(*peer_);

    response res;
    res.body().swap(out_body_);
    res.attach_completion_source(this);
    if (!guarded(res, [&] { middleware_ran_ = core_->handle(*request_, res); })) return;
    if (!res.deferred()) return deliver(std::move(res));
    parked_ = true;
    core_->sessions->park(this->shared_from_this());
  }

  // The middleware let its held request go: an ended response is the
  // answer; any other starts the route's, which may defer in turn (the
  // connection stays parked meanwhile).
  void resume(response res) {
    if (res.ended() || !request_) return deliver(std::move(res));
    res.attach_completion_source(this);
    if (!guarded(res, [&] { core_->route(*request_, res); })) return;
    if (!res.deferred()) deliver(std::move(res));
  }

  // Runs a step of the handlers; one that throws is answered 500.
  template <class Step>
  bool guarded(response& res, Step&& step) {
    try {
      step();
      return true;
    } catch (const std::exception& e) {
      log(log_level::error, log_excerpt(e.what()));
    } catch (...) {
      log(log_level::error, "unknown exception in a request handler");
    }
    fail(res);
    return false;
  }

  // A handler threw: 500, through its completion when it had deferred or
  // held the request (so that an answer it gave meanwhile, or gives later,
  // is the one ignored). Ended, so that a held request is answered by it.
  void fail(response& res) {
    response failure(500);
    failure.end();
    if (!res.deferred()) return deliver(std::move(failure));
    res.defer().complete(std::move(failure));
  }

  // On the connection's thread, with the answer to request_.
  void deliver(response res) {
    if (std::exchange(parked_, false)) core_->sessions->unpark(this);
    core_->finish(request_ ? &*request_ : nullptr, res, middleware_ran_);
    if (request_ && log_enabled(log_level::debug))
      log(log_level::debug, "Response: " + std::to_string(res.status()) + " " + log_excerpt(request_->target()));
    send(std::move(res));
  }

  void send_error(int status) { send_refusal(response(status), false); }

  // An answer given before any handler saw the request.
  void send_refusal(response res, bool keep_alive) {
    keep_alive_ = keep_alive;
    head_ = false;
    request_.reset();
    middleware_ran_ = false;
    core_->finish(nullptr, res, false);
    send(std::move(res));
  }

  // Asked once per connection: the address does not change.
  static std::optional<boost::asio::ip::address> peer_address(Stream& stream) {
    boost::system::error_code ec;
    auto endpoint = boost::beast::get_lowest_layer(stream).remote_endpoint(ec);
    if (ec) return std::nullopt;
    return endpoint.address();
  }

  void send(response res) {
    unsigned status = static_cast<unsigned>(res.status());
    core_->observe(request_ ? &*request_ : nullptr, status, started_);
    std::optional<std::size_t> length;
    // Answers below 200, 204 and 304 carry no body, and no length either.
    if (status >= 200 && status != 204 && status != 304) length = res.body().size();
    const bool body_sent = length && !head_;
    // Taken whether sent or not: its room serves the next answer.
    out_body_.swap(res.body());
    keep_alive_ = keep_alive_ && !core_->stopping;
    out_head_.clear();
    const auto cors = cors_fields(core_->settings.cors);
    write_response_head(out_head_, status, res.headers(), cors, core_->settings.server_name, length, keep_alive_);
    set_deadline(core_->settings.read_timeout);
    std::array<boost::asio::const_buffer, 2> pieces{
        boost::asio::buffer(out_head_), body_sent ? boost::asio::buffer(out_body_) : boost::asio::const_buffer()};
    boost::asio::async_write(
        stream_, pieces,
        [self = this->shared_from_this()](boost::beast::error_code ec, std::size_t) { self->on_written(ec); });
  }

  void on_written(boost::beast::error_code ec) {
    if (ec) return close_now();
    request_.reset();
    out_body_.clear();
    // Room that grew for one large answer is not kept for the
    // connection's life.
    if (out_body_.capacity() > kept_body_capacity) std::string().swap(out_body_);
    if (!keep_alive_) return close();
    wait_for_request();
  }

  // A polite close: TLS close_notify, or a half-close followed by draining
  // what the client still sends, so that it reads our last answer before
  // the connection goes away.
  void close() {
    if (upgraded_) return;
    set_deadline(closing_timeout(core_->settings.read_timeout));
    if constexpr (is_tls_stream<Stream>) {
      stream_.async_shutdown([self = this->shared_from_this()](boost::beast::error_code) { self->close_now(); });
    } else {
      boost::beast::error_code ec;
      stream_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
      drain();
    }
  }

  void drain() {
    buffer_.clear();
    boost::beast::get_lowest_layer(stream_).async_read_some(
        buffer_.prepare(4096), [self = this->shared_from_this()](boost::beast::error_code ec, std::size_t) {
          if (ec) return self->close_now();
          self->drain();
        });
  }

  void close_now() {
    if (upgraded_) return;
    stop_timer();
    close_socket(stream_);
  }

  void stop_timer() {
    closed_ = true;
    timer_.cancel();
  }

  std::shared_ptr<server_core> core_;
  connection_slots::slot slot_;
  Stream stream_;
  io_executor executor_;
  boost::asio::basic_waitable_timer<clock, boost::asio::wait_traits<clock>, io_executor> timer_;
  clock::time_point deadline_ = clock::time_point::max();
  bool timer_armed_ = false;
  bool closed_ = false;
  boost::beast::flat_buffer buffer_;
  // Before the parser and the request, which it outlives.
  request_arena fields_memory_;
  std::optional<http::request_parser<http::string_body, std::pmr::polymorphic_allocator<char>>> parser_;
  std::optional<request> request_;
  std::string out_head_;
  std::string out_body_;
  bool middleware_ran_ = false;
  bool keep_alive_ = false;
  bool head_ = false;
  bool upgraded_ = false;
  bool parked_ = false;
  std::optional<boost::asio::ip::address> peer_;
  std::string address_;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace web::detail
