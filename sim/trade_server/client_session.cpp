#include "trade_server/client_session.h"

#include "engine/server/server.h"
#include "trade_server/calls.h"
#include "wire/records_json.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>

namespace sim::trade {

namespace {

using nlohmann::json;

constexpr MTAPIRES too_frequent = 12;   // "Too frequent requests"
constexpr MTAPIRES shutting_down = 15;  // "Server shutdown in progress"

std::shared_ptr<const std::string> framed(wire::frame_type type, std::uint32_t id, const json& payload) {
  return std::make_shared<const std::string>(wire::encode(type, id, payload));
}

}  // namespace

client_session::client_session(boost::asio::ip::tcp::socket socket, session_host& host, std::shared_ptr<void> slot)
    : socket_(std::move(socket)),
      strand_(boost::asio::make_strand(socket_.get_executor())),
      host_(host),
      slot_(std::move(slot)),
      heartbeat_(strand_),
      handshake_(strand_),
      // Until the hello names the manager's interval, the server's own.
      silence_bound_(host.heartbeat() * wire::silent_intervals) {
  boost::system::error_code ignored;
  peer_ = socket_.remote_endpoint(ignored).address();
}

void client_session::start() {
  boost::asio::post(strand_, [self = shared_from_this()] {
    self->last_heard_ = std::chrono::steady_clock::now();
    // A connection that does not say hello in time holds nothing longer.
    self->handshake_.expires_after(self->host_.hello_timeout());
    self->handshake_.async_wait([self](const boost::system::error_code& error) {
      if (!error && !self->greeted_) self->close();
    });
    self->read_header();
    self->beat();
  });
}

bool client_session::admitted() const {
  std::lock_guard lock(queue_mutex_);
  return admitted_;
}

void client_session::read_header() {
  boost::asio::async_read(socket_, boost::asio::buffer(head_),
                          boost::asio::bind_executor(strand_, [self = shared_from_this()](
                                                                  const boost::system::error_code& error, std::size_t) {
                            if (error) return self->close();
                            const auto header = wire::decode_header({self->head_.data(), self->head_.size()});
                            // Outside the protocol, or larger than a hello can be: no answer.
                            if (!header || (!self->greeted_ && header->body_size > max_hello_frame))
                              return self->close();
                            self->body_.clear();
                            self->read_body(*header);
                          }));
}

void client_session::read_body(const wire::header& header) {
  // The body size counts the type and the id, which the header holds.
  const std::size_t total = header.body_size - (wire::header_size - 4);
  const std::size_t have = body_.size();
  if (have == total) {
    last_heard_ = std::chrono::steady_clock::now();
    then next = then::end;
    try {
      next = on_frame({header.type, header.id, std::move(body_)});
    } catch (const std::exception&) {
      // Whatever a frame makes go wrong ends this connection alone.
      next = then::end;
    }
    switch (next) {
      case then::read_on:
        return read_header();
      case then::await_welcome:
        return;  // welcome() reads on
      case then::end:
        return close();
    }
  }
  // Memory follows the bytes that came, not the length a header claims.
  const std::size_t chunk = std::min(read_chunk, total - have);
  body_.resize(have + chunk);
  boost::asio::async_read(socket_, boost::asio::buffer(body_.data() + have, chunk),
                          boost::asio::bind_executor(strand_, [self = shared_from_this(), header](
                                                                  const boost::system::error_code& error, std::size_t) {
                            if (error) return self->close();
                            self->read_body(header);
                          }));
}

client_session::then client_session::on_frame(const wire::frame& frame) {
  if (frame.type == wire::frame_type::hello) {
    // A second hello would register the session twice.
    if (greeted_) return then::end;
    on_hello(frame.payload);
    return then::await_welcome;
  }
  if (!admitted()) return then::end;
  if (frame.type == wire::frame_type::ping) return then::read_on;
  if (frame.type == wire::frame_type::call) {
    on_call(frame.id, frame.payload);
    return then::read_on;
  }
  return then::end;
}

void client_session::on_hello(const std::string& payload) {
  greeted_ = true;
  handshake_.cancel();
  const auto hello = parse_hello(payload);
  if (!hello) return welcome(MT_RET_ERR_PARAMS);
  login_ = hello->login;
  library_session_ = hello->session;
  silence_bound_ = hello->heartbeat * wire::silent_intervals;
  const MTAPIRES code = host_.engine().check_credentials(login_, hello->password);
  // Either answer may be held back on a timer, never on a network thread: a
  // failed login by a growing delay per address, a good one by the world's
  // connect delay. Nothing is read meanwhile: what the peer sends waits in
  // its socket rather than in this process (the frame bound of an admitted
  // manager is 16 MiB), and a guesser cannot tell a good password from a
  // bad one by whether a frame sent early is taken.
  std::chrono::milliseconds hold{0};
  if (code != MT_RET_OK) {
    hold = host_.login_failed(peer_, login_);
  } else {
    host_.login_succeeded(peer_);
    hold = std::chrono::milliseconds(host_.engine().connect_delay_ms());
  }
  if (hold.count() == 0) return welcome(code);
  handshake_.expires_after(hold);
  handshake_.async_wait([self = shared_from_this(), code](const boost::system::error_code& error) {
    if (!error) self->welcome(code);
  });
}

void client_session::welcome(MTAPIRES code) {
  // The engine may have been cut off by its control interface; a manager
  // that logs in connects it again.
  if (code == MT_RET_OK) host_.engine().restore_connection();
  json welcome{{"protocol", wire::protocol_version}, {"code", code}};
  if (code == MT_RET_OK) {
    welcome["server"] = host_.instance();
    welcome["heartbeat_ms"] = host_.heartbeat().count();
    welcome["remember_ms"] = host_.requests().remember().count();
    welcome["remember_count"] = host_.requests().capacity();
    welcome["accepted"] = host_.requests().accepted();
  }
  {
    std::lock_guard lock(queue_mutex_);
    enqueue_locked(framed(wire::frame_type::welcome, 0, welcome));
    if (code != MT_RET_OK) {
      finishing_ = true;  // the welcome goes out, then the connection ends
      return;
    }
    if (closed_) return;
    admitted_ = true;
  }
  // Outside the queue's lock: the server pushes events to its sessions under
  // its own lock, taking each session's queue lock inside it. The welcome is
  // queued already, so every event still comes after it.
  host_.admit(shared_from_this());
  // The answer may have been held back; the manager was not silent.
  last_heard_ = std::chrono::steady_clock::now();
  read_header();
}

void client_session::on_call(std::uint32_t id, const std::string& payload) {
  const auto call = parse_call(payload);
  if (!call) return enqueue(framed(wire::frame_type::reply, id, {{"code", MT_RET_ERR_PARAMS}}));
  const auto& op = (*call)["op"].get_ref<const std::string&>();
  if (op == "send") return on_send(*call);
  if (is_slow_read(op)) return on_slow_call(id, std::move(*call));
  try {
    enqueue(std::make_shared<const std::string>(reply_to_read(host_.engine(), id, *call, wire::max_frame_size, {})));
  } catch (const server::not_settled&) {
    // The account's last change is still on its way to the disk: the read
    // waits for it, up to a second when a sync hangs, but not on a network
    // thread, which every connection's calls and sends share.
    on_slow_call(id, std::move(*call));
  }
}

void client_session::on_slow_call(std::uint32_t id, json call) {
  {
    std::lock_guard lock(queue_mutex_);
    if (slow_calls_ >= max_slow_calls) {
      enqueue_locked(framed(wire::frame_type::reply, id, {{"code", too_frequent}}));
      return;
    }
    ++slow_calls_;
  }
  boost::asio::post(host_.slow_calls(), [self = shared_from_this(), id, call = std::move(call)] {
    std::shared_ptr<const std::string> reply;
    try {
      reply = std::make_shared<const std::string>(reply_to_read(self->host_.engine(), id, call));
    } catch (const std::exception&) {
      reply = framed(wire::frame_type::reply, id, {{"code", MT_RET_ERROR}});
    }
    std::lock_guard lock(self->queue_mutex_);
    --self->slow_calls_;
    self->enqueue_locked(std::move(reply));
  });
}

void client_session::on_send(const json& call) {
  const auto key = send_key(call);
  // Without its key the library cannot be told which request failed.
  if (!key) return enqueue(framed(wire::frame_type::reply, 0, {{"code", MT_RET_ERR_PARAMS}, {"key", nullptr}}));
  const auto request = send_request(call);
  if (!request) return enqueue(framed(wire::frame_type::reply, 0, {{"code", MT_RET_ERR_PARAMS}, {"key", *key}}));
  // Accepted here is a promise: the engine carries it out and books it
  // once, whether or not this manager is still there for the result, and
  // however often the manager sends it again. A repeat is answered as the
  // first was, even while the engine is cut off or shutting down.
  // A refusal is the send's answer, never a result: results wait in line
  // behind the engine's commits, and a busy engine's are stuck.
  MTAPIRES refusal = MT_RET_ERR_CONNECTION;
  const request_memory::admission admitted =
      host_.requests().admit({login_, library_session_, *key}, [&]() -> std::optional<std::uint32_t> {
        if (!host_.engine().connected()) return std::nullopt;
        const server::send_answer sent = host_.engine().send(*request);
        if (sent.refused == MT_RET_OK) return sent.id;
        refusal = sent.refused;
        return std::nullopt;
      });
  json reply{{"code", MT_RET_OK}, {"key", *key}};
  if (admitted.refused)
    reply["code"] = host_.taking_requests() ? refusal : shutting_down;
  else
    reply["accepted"] = admitted.number;
  std::lock_guard lock(queue_mutex_);
  enqueue_locked(framed(wire::frame_type::reply, 0, reply));
  // A repeat whose result was told before, maybe to a connection that is
  // gone: told again to this one. One still in progress is told to every
  // manager when it ends, as any other.
  if (admitted.result) {
    const event told{event_kind::request_done, *admitted.result};
    enqueue_locked(framed(wire::frame_type::event, 0, wire::encode_event(told, library_session_, *key)));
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
  enqueue_locked(std::move(frame));
}

void client_session::enqueue_locked(std::shared_ptr<const std::string> frame) {
  if (closed_ || finishing_) return;
  if (queued_bytes_ + frame->size() > max_queued_bytes) {
    closed_ = true;
    boost::asio::post(strand_, [self = shared_from_this()] { self->close(); });
    return;
  }
  sent_since_beat_ = true;
  queued_bytes_ += frame->size();
  queue_.push_back(std::move(frame));
  if (writing_) return;
  writing_ = true;
  boost::asio::post(strand_, [self = shared_from_this()] { self->write_next(); });
}

void client_session::write_next() {
  std::shared_ptr<const std::string> next;
  bool done = false;
  {
    std::lock_guard lock(queue_mutex_);
    if (queue_.empty()) {
      writing_ = false;
      done = finishing_;
    } else {
      next = queue_.front();
    }
  }
  if (!next) {
    if (done) close();  // what had to go out before the end is out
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

void client_session::finish() {
  std::lock_guard lock(queue_mutex_);
  finishing_ = true;
  if (!writing_) boost::asio::post(strand_, [self = shared_from_this()] { self->close(); });
}

void client_session::close() {
  {
    std::lock_guard lock(queue_mutex_);
    closed_ = true;
  }
  boost::asio::post(strand_, [self = shared_from_this()] {
    boost::system::error_code ignored;
    self->heartbeat_.cancel();
    self->handshake_.cancel();
    self->socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    self->socket_.close(ignored);
    self->host_.forget(self.get());
  });
}

}  // namespace sim::trade
