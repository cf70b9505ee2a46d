/*
 * Runs a WebSocket client on an io_context thread of its own. The constructor connects and
 * completes the handshake on the caller's thread. It then arms the read loop, and only after that
 * starts the thread that runs io_. Incoming messages and the end of the connection land in the
 * shared session under its mutex and wake waiters through its condition variable, which receive()
 * and wait_closed() block on. After the handshake, writes and closes are posted to the stream's
 * executor, and each pending operation holds a shared_ptr to the session.
 */
#include "support/ws_client.h"

#include "support/client_stream.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace korvex::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// The state shared between the test's thread and the client's thread.
struct ws_client::session {
  virtual ~session() = default;
  virtual void write(std::string message, bool binary) = 0;
  virtual void close(std::string reason) = 0;

  // Called on the client's thread for each complete message. notify_all wakes receive() and
  // wait_closed() alike, and each rechecks its own condition.
  void received(std::string message) {
    std::lock_guard lock(mutex);
    inbox.push_back(std::move(message));
    changed.notify_all();
  }
  // Reached only from the read loop's first error, after which no more reads are armed. Messages
  // already in the inbox stay receivable.
  void ended(std::string reason) {
    std::lock_guard lock(mutex);
    closed = true;
    close_reason = std::move(reason);
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> inbox;
  header_list handshake_headers;  // of the server's 101 answer, set before the reading starts
  bool closed = false;
  std::string close_reason;
  // Atomic because the client's thread increments it while the test reads it without taking the
  // mutex.
  std::atomic<int> pings = 0;
};

namespace {

// Stream is the plain or TLS stream taken from the connection. The connection object itself is
// kept for as long as the session lives.
template <class Stream>
class stream_session final : public ws_client::session, public std::enable_shared_from_this<stream_session<Stream>> {
 public:
  stream_session(std::unique_ptr<client_connection> connection, Stream stream)
      : connection_(std::move(connection)), ws_(std::move(stream)) {}

  // The decorator adds each given header to the upgrade request. The handshake runs to completion
  // through run_until_done on the caller's thread, bounded by the expiry set in the constructor.
  // expires_never then lifts that limit, so long idle waits later do not end the connection.
  void handshake(asio::io_context& io, const std::string& host, std::string_view target, const header_list& headers) {
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      for (const auto& [name, value] : headers) req.set(name, value);
    }));
    boost::system::error_code ec;
    websocket::response_type answer;
    ws_.async_handshake(answer, host, target, [&](boost::system::error_code e) { ec = e; });
    run_until_done(io, ec, "websocket handshake");
    // The answer's fields are copied before reading starts, so handshake_header() can read them
    // later without the mutex.
    for (const auto& field : answer) handshake_headers.emplace_back(field.name_string(), field.value());
    beast::get_lowest_layer(ws_).expires_never();
  }

  void start_reading() {
    // The stream answers pings itself; they are only counted here. The
    // stream is this session's own, so it never calls back after it.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) ++pings;
    });
    read_next();
  }

  // Each completed read arms the next one and holds a shared_ptr, so the session outlives its
  // pending read. On error, the reason from the peer's close frame is recorded and the loop stops.
  // That reason is empty if no close frame came.
  void read_next() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](boost::system::error_code ec, std::size_t) {
      if (ec) {
        self->ended(std::string(self->ws_.reason().reason.c_str()));
        return;
      }
      self->received(beast::buffers_to_string(self->buffer_.data()));
      // consume empties the buffer so the next message does not append to this one.
      self->buffer_.consume(self->buffer_.size());
      self->read_next();
    });
  }

  // Posting keeps the outbox on the client's thread. Only one write is in flight at a time,
  // because a websocket stream allows a single outstanding write. A message that finds the queue
  // empty starts the chain; later ones wait for write_next's handler.
  void write(std::string message, bool binary) override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), message = std::move(message), binary]() mutable {
      self->outbox_.emplace_back(std::move(message), binary);
      if (self->outbox_.size() == 1) self->write_next();
    });
  }

  // The close result is ignored; the end of the connection is reported only by the read loop's
  // error.
  void close(std::string reason) override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), reason = std::move(reason)] {
      self->ws_.async_close(websocket::close_reason(websocket::close_code::normal, reason),
                            [self](boost::system::error_code) {});
    });
  }

 private:
  void write_next() {
    // The front entry stays in the deque during the write so its buffer remains valid, and the
    // handler pops it. The binary flag is set per message. After an error the rest of the queue is
    // not written.
    auto& [message, binary] = outbox_.front();
    ws_.binary(binary);
    ws_.async_write(asio::buffer(message),
                    [self = this->shared_from_this()](boost::system::error_code ec, std::size_t) {
                      self->outbox_.pop_front();
                      if (!ec && !self->outbox_.empty()) self->write_next();
                    });
  }

  std::unique_ptr<client_connection> connection_;
  websocket::stream<Stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::pair<std::string, bool>> outbox_;
};

// The handshake comes before reading, so the headers are in place and the read loop is armed
// before the client thread runs io_.
template <class Stream>
std::shared_ptr<ws_client::session> open_session(asio::io_context& io, std::unique_ptr<client_connection> connection,
                                                 Stream stream, const std::string& host, std::string_view target,
                                                 const header_list& headers) {
  auto session = std::make_shared<stream_session<Stream>>(std::move(connection), std::move(stream));
  session->handshake(io, host, target, headers);
  session->start_reading();
  return session;
}

}  // namespace

ws_client::ws_client(const std::string& host, std::uint16_t port, std::string_view target, client_options options,
                     const header_list& headers) {
  auto connection = std::make_unique<client_connection>(io_, host, port, options);
  // raw refers to the connection object itself, which stays valid after the unique_ptr moves into
  // the session. options.timeout bounds connecting and the handshake.
  auto& raw = *connection;
  raw.lowest_layer().expires_after(options.timeout);
  if (raw.tls())
    session_ = open_session(io_, std::move(connection), raw.take_tls(), host, target, headers);
  else
    session_ = open_session(io_, std::move(connection), raw.take_plain(), host, target, headers);
  // io_ has already been run for the handshake; restart() clears its stopped state so that run()
  // on the thread processes the read loop.
  io_.restart();
  thread_ = std::thread([this] { io_.run(); });
}

ws_client::~ws_client() {
  // stop() makes run() return with operations still pending, then the thread is joined. The
  // handlers' references to the session go when io_ is destroyed, after session_.
  io_.stop();
  thread_.join();
}

void ws_client::send_text(std::string message) { session_->write(std::move(message), false); }

void ws_client::send_binary(std::string message) { session_->write(std::move(message), true); }

void ws_client::close(std::string reason) { session_->close(std::move(reason)); }

// Waits until a message is queued or the connection has ended. Queued messages are still returned
// after the end; nothing comes back only when the inbox is empty.
std::optional<std::string> ws_client::receive(std::chrono::milliseconds timeout) {
  std::unique_lock lock(session_->mutex);
  session_->changed.wait_for(lock, timeout, [&] { return !session_->inbox.empty() || session_->closed; });
  if (session_->inbox.empty()) return std::nullopt;
  auto message = std::move(session_->inbox.front());
  session_->inbox.pop_front();
  return message;
}

bool ws_client::wait_closed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(session_->mutex);
  // wait_for returns the predicate's final value, so the result is true when the end came even
  // right at the timeout.
  return session_->changed.wait_for(lock, timeout, [&] { return session_->closed; });
}

std::string ws_client::handshake_header(std::string_view name) const {
  for (const auto& [field, value] : session_->handshake_headers) {
    // The first field whose name matches wins.
    if (beast::iequals(field, name)) return value;
  }
  return {};
}

int ws_client::pings() const { return session_->pings; }

std::string ws_client::close_reason() const {
  std::lock_guard lock(session_->mutex);
  return session_->close_reason;
}

std::optional<nlohmann::json> receive_until(ws_client& client, const std::function<bool(const nlohmann::json&)>& wanted,
                                            std::vector<nlohmann::json>* skipped, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  // Each receive gets only the time left before the overall end, so the whole call keeps one
  // timeout. Example: with 100 ms and an unwanted message after 30 ms, the next wait is about 70
  // ms. Text that is not JSON makes parse throw.
  for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
    const auto text = client.receive(std::chrono::duration_cast<std::chrono::milliseconds>(end - now));
    if (!text) return std::nullopt;
    auto message = nlohmann::json::parse(*text);
    if (wanted(message)) return message;
    if (skipped) skipped->push_back(std::move(message));
  }
  return std::nullopt;
}

}  // namespace korvex::test
