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
    : socket_(std::move(socket)), strand_(boost::asio::make_strand(socket_.get_executor())), host_(host) {}

void client_session::start() {
  boost::asio::post(strand_, [self = shared_from_this()] { self->read_header(); });
}

void client_session::read_header() {
  boost::asio::async_read(
      socket_, boost::asio::buffer(head_),
      boost::asio::bind_executor(strand_, [self = shared_from_this()](const boost::system::error_code& error,
                                                                      std::size_t) {
        if (error) return self->close();
        const auto header = wire::decode_header({self->head_.data(), self->head_.size()});
        if (!header) return self->close();  // outside the protocol: no answer
        self->read_body(*header);
      }));
}

void client_session::read_body(const wire::header& header) {
  body_.assign(header.body_size - (wire::header_size - 4), '\0');
  boost::asio::async_read(
      socket_, boost::asio::buffer(body_),
      boost::asio::bind_executor(strand_, [self = shared_from_this(), header](const boost::system::error_code& error,
                                                                              std::size_t) {
        if (error) return self->close();
        if (self->on_frame({header.type, header.id, std::move(self->body_)})) self->read_header();
      }));
}

bool client_session::on_frame(const wire::frame& frame) {
  if (!admitted_ && frame.type == wire::frame_type::hello) return on_hello(frame.payload);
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
      hello["login"].is_number_unsigned() && hello.contains("password") && hello["password"].is_string()) {
    code = host_.engine().connect(engine_address, hello["login"].get<std::uint64_t>(),
                                  hello["password"].get<std::string>(), handshake_timeout_ms);
  }
  {
    std::lock_guard lock(queue_mutex_);
    enqueue_locked(framed(wire::frame_type::welcome, 0, {{"protocol", wire::protocol_version}, {"code", code}}));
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
  return true;
}

void client_session::on_call(std::uint32_t id, const std::string& payload) {
  const auto call = json::parse(payload, nullptr, false);
  if (call.is_object() && call.value("op", "") == "send") {
    json reply{{"code", MT_RET_ERR_PARAMS}};
    std::lock_guard lock(queue_mutex_);
    if (!host_.engine().connected()) {
      reply = {{"code", MT_RET_ERR_CONNECTION}};
    } else if (call.contains("request") && call["request"].is_object()) {
      try {
        // Accepted here is a promise: the engine carries it out and books it
        // once, whether or not this manager is still there for the result.
        const std::uint32_t request_id = host_.engine().send(call["request"].get<trade_request>());
        reply = {{"code", MT_RET_OK}, {"data", {{"id", request_id}}}};
      } catch (const json::exception&) {
      }
    }
    enqueue_locked(framed(wire::frame_type::reply, id, reply));
    return;
  }
  const auto reply = framed(wire::frame_type::reply, id, answer_read(host_.engine(), call));
  std::lock_guard lock(queue_mutex_);
  enqueue_locked(reply);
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
      boost::asio::bind_executor(strand_, [self = shared_from_this(), next](const boost::system::error_code& error,
                                                                            std::size_t) {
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
    self->socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    self->socket_.close(ignored);
    self->host_.forget(self.get());
  });
}

}  // namespace sim::trade
