#include "trade_server/client_session.h"

#include "engine/server.h"
#include "trade_server/calls.h"
#include "wire/records_json.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace sim::trade {

namespace {

using nlohmann::json;

// The engine's session check wants an address; the manager's own is of no
// interest to it.
constexpr const char* engine_address = "trade-server:1";
// The engine's connect waits its world's connect delay at most this long.
constexpr std::uint32_t handshake_timeout_ms = 60000;

std::shared_ptr<const std::string> framed(wire::frame_type type, std::uint32_t id, const json& payload) {
  auto frame = std::make_shared<const std::string>(wire::encode(type, id, payload));
  // The frame's bound holds for answers too: a page too large to send is
  // refused whole (code 4) rather than cut.
  if (frame->size() - 4 > wire::max_frame_size)
    return std::make_shared<const std::string>(wire::encode(type, id, {{"code", MT_RET_ERR_DATA}}));
  return frame;
}

}  // namespace

client_session::client_session(boost::asio::ip::tcp::socket socket, session_host& host)
    : socket_(std::move(socket)),
      strand_(boost::asio::make_strand(socket_.get_executor())),
      host_(host),
      heartbeat_(strand_),
      // Until the hello names the manager's interval, the server's own.
      silence_bound_(host.heartbeat() * wire::silent_intervals) {}

void client_session::start() {
  boost::asio::post(strand_, [self = shared_from_this()] {
    self->last_heard_ = std::chrono::steady_clock::now();
    self->read_header();
    self->beat();
  });
}

void client_session::read_header() {
  boost::asio::async_read(socket_, boost::asio::buffer(head_),
                          boost::asio::bind_executor(strand_, [self = shared_from_this()](
                                                                  const boost::system::error_code& error, std::size_t) {
                            if (error) return self->close();
                            const auto header = wire::decode_header({self->head_.data(), self->head_.size()});
                            if (!header) return self->close();  // outside the protocol: no answer
                            self->read_body(*header);
                          }));
}

void client_session::read_body(const wire::header& header) {
  body_.assign(header.body_size - (wire::header_size - 4), '\0');
  boost::asio::async_read(socket_, boost::asio::buffer(body_),
                          boost::asio::bind_executor(strand_, [self = shared_from_this(), header](
                                                                  const boost::system::error_code& error, std::size_t) {
                            if (error) return self->close();
                            self->last_heard_ = std::chrono::steady_clock::now();
                            if (self->on_frame({header.type, header.id, std::move(self->body_)})) self->read_header();
                          }));
}

bool client_session::on_frame(const wire::frame& frame) {
  if (!admitted_ && frame.type == wire::frame_type::hello) return on_hello(frame.payload);
  if (admitted_ && frame.type == wire::frame_type::ping) return true;
  if (admitted_ && frame.type == wire::frame_type::call) {
    on_call(frame.id, frame.payload);
    return true;
  }
  close();
  return false;
}

bool client_session::on_hello(const std::string& payload) {
  const auto hello = json::parse(payload, nullptr, false);
  MTAPIRES code = MT_RET_ERR_PARAMS;
  if (hello.is_object() && hello.value("protocol", 0u) == wire::protocol_version && hello.contains("login") &&
      hello["login"].is_number_unsigned() && hello.contains("password") && hello["password"].is_string() &&
      hello.contains("session") && hello["session"].is_number_unsigned() && hello.contains("heartbeat_ms") &&
      hello["heartbeat_ms"].is_number_unsigned() && hello["heartbeat_ms"] >= wire::min_heartbeat_ms &&
      hello["heartbeat_ms"] <= wire::max_heartbeat_ms) {
    login_ = hello["login"].get<std::uint64_t>();
    library_session_ = hello["session"].get<std::uint64_t>();
    silence_bound_ = std::chrono::milliseconds(hello["heartbeat_ms"].get<std::uint32_t>()) * wire::silent_intervals;
    code = host_.engine().connect(engine_address, login_, hello["password"].get<std::string>(), handshake_timeout_ms);
  }
  json welcome{{"protocol", wire::protocol_version}, {"code", code}};
  if (code == MT_RET_OK) {
    welcome["server"] = host_.instance();
    welcome["heartbeat_ms"] = host_.heartbeat().count();
    welcome["remember_ms"] = host_.requests().remember().count();
  }
  {
    std::lock_guard lock(queue_mutex_);
    enqueue_locked(framed(wire::frame_type::welcome, 0, welcome));
    if (code != MT_RET_OK) {
      closed_ = true;  // the welcome goes out, then the connection ends
      return false;
    }
    admitted_ = true;
  }
  // Outside the queue's lock: the server pushes events to its sessions under
  // its own lock, taking each session's queue lock inside it. The welcome is
  // queued already, so every event still comes after it.
  host_.admit(shared_from_this());
  // The engine's connect may have waited; the manager was not silent.
  last_heard_ = std::chrono::steady_clock::now();
  return true;
}

void client_session::on_call(std::uint32_t id, const std::string& payload) {
  const auto call = json::parse(payload, nullptr, false);
  if (call.is_object() && call.value("op", "") == "send") return on_send(call);
  enqueue(framed(wire::frame_type::reply, id, answer_read(host_.engine(), call)));
}

void client_session::on_send(const json& call) {
  const auto key = call.find("key");
  if (key == call.end() || !key->is_number_unsigned() || !call.contains("request") || !call["request"].is_object()) {
    // Without its key the library cannot be told which request failed.
    return enqueue(framed(wire::frame_type::reply, 0, {{"code", MT_RET_ERR_PARAMS}, {"key", nullptr}}));
  }
  json reply{{"code", MT_RET_OK}, {"key", *key}};
  request_memory::admission admitted;
  try {
    // Accepted here is a promise: the engine carries it out and books it
    // once, whether or not this manager is still there for the result, and
    // however often the manager sends it again. A repeat is answered as
    // the first was, even while the engine is cut off.
    admitted = host_.requests().admit({login_, library_session_, key->get<std::uint64_t>()},
                                      [&]() -> std::optional<std::uint32_t> {
                                        const auto request = call["request"].get<trade_request>();
                                        if (!host_.engine().connected()) return std::nullopt;
                                        return host_.engine().send(request);
                                      });
    if (admitted.refused) reply["code"] = MT_RET_ERR_CONNECTION;
  } catch (const json::exception&) {
    reply["code"] = MT_RET_ERR_PARAMS;
  }
  std::lock_guard lock(queue_mutex_);
  enqueue_locked(framed(wire::frame_type::reply, 0, reply));
  // A repeat whose result was told before, maybe to a connection that is
  // gone: told again to this one. One still in progress is told to every
  // manager when it ends, as any other.
  if (admitted.result) {
    const event told{event_kind::request_done, *admitted.result};
    enqueue_locked(
        framed(wire::frame_type::event, 0, wire::encode_event(told, library_session_, key->get<std::uint64_t>())));
  }
}

void client_session::enqueue(std::shared_ptr<const std::string> frame) {
  std::lock_guard lock(queue_mutex_);
  enqueue_locked(std::move(frame));
}

void client_session::beat() {
  if (std::chrono::steady_clock::now() - last_heard_ > silence_bound_) return close();
  {
    std::lock_guard lock(queue_mutex_);
    if (closed_) return;
    // Every ping is the same frame, shared like the events.
    static const auto ping = framed(wire::frame_type::ping, 0, json::object());
    if (admitted_ && !sent_since_beat_) enqueue_locked(ping);
    sent_since_beat_ = false;
  }
  heartbeat_.expires_after(host_.heartbeat());
  heartbeat_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
    if (!error) self->beat();
  });
}

void client_session::push(std::shared_ptr<const std::string> frame) {
  std::lock_guard lock(queue_mutex_);
  if (closed_) return;
  if (queued_bytes_ + frame->size() > max_queued_bytes) {
    closed_ = true;
    boost::asio::post(strand_, [self = shared_from_this()] { self->close(); });
    return;
  }
  enqueue_locked(std::move(frame));
}

void client_session::enqueue_locked(std::shared_ptr<const std::string> frame) {
  if (closed_) return;
  sent_since_beat_ = true;
  queued_bytes_ += frame->size();
  queue_.push_back(std::move(frame));
  if (writing_) return;
  writing_ = true;
  boost::asio::post(strand_, [self = shared_from_this()] { self->write_next(); });
}

void client_session::write_next() {
  std::shared_ptr<const std::string> next;
  bool refused = false;
  {
    std::lock_guard lock(queue_mutex_);
    if (queue_.empty()) {
      writing_ = false;
      refused = closed_ && !admitted_;
    } else {
      next = queue_.front();
    }
  }
  if (!next) {
    if (refused) close();  // a refused handshake ends once its welcome is out
    return;
  }
  boost::asio::async_write(
      socket_, boost::asio::buffer(*next),
      boost::asio::bind_executor(
          strand_, [self = shared_from_this(), next](const boost::system::error_code& error, std::size_t) {
            if (error) return self->close();
            {
              std::lock_guard lock(self->queue_mutex_);
              self->queue_.pop_front();
              self->queued_bytes_ -= next->size();
            }
            self->write_next();
          }));
}

void client_session::close() {
  {
    std::lock_guard lock(queue_mutex_);
    closed_ = true;
  }
  boost::asio::post(strand_, [self = shared_from_this()] {
    boost::system::error_code ignored;
    self->heartbeat_.cancel();
    self->socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    self->socket_.close(ignored);
    self->host_.forget(self.get());
  });
}

}  // namespace sim::trade
