#include "trade_server/trade_server.h"

#include "wire/records_json.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <iostream>
#include <stdexcept>

namespace sim::trade {

using boost::asio::ip::tcp;

namespace {

void log_line(const std::string& line) { std::cerr << "korvex_trade_server: " << line << std::endl; }

}  // namespace

trade_server::trade_server(const std::filesystem::path& data_folder, const std::string& host, std::uint16_t port,
                           const server_options& options)
    : instance_(wire::random_identity()),
      options_(options),
      requests_(options.remember, options.remember_capacity),
      throttle_(log_line),
      engine_(std::make_unique<server>(
          data_folder, [this](const event& item) { on_event(item); }, server::results::always)),
      acceptor_(boost::asio::make_strand(io_)),
      accept_pause_(acceptor_.get_executor()) {
  boost::system::error_code error;
  const auto address = boost::asio::ip::make_address(host, error);
  if (error) throw std::runtime_error("not an IP address: " + host);
  const tcp::endpoint endpoint(address, port);
  acceptor_.open(endpoint.protocol(), error);
  if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor_.bind(endpoint, error);
  if (!error) acceptor_.listen(boost::asio::socket_base::max_listen_connections, error);
  if (error) throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + ": " + error.message());
  port_ = acceptor_.local_endpoint().port();
  boost::asio::post(acceptor_.get_executor(), [this] { accept(); });
}

trade_server::~trade_server() {
  stop();
  slow_calls_.join();
  // The engine stops its notification thread (and saves its state) while
  // the sessions it fans out to still exist.
  engine_.reset();
}

void trade_server::run(unsigned threads) {
  std::vector<std::thread> extra;
  for (unsigned i = 1; i < threads; ++i) extra.emplace_back([this] { io_.run(); });
  io_.run();
  for (auto& thread : extra) thread.join();
}

void trade_server::stop() {
  if (stopping_.exchange(true)) return;
  boost::asio::post(acceptor_.get_executor(), [this] {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    accept_pause_.cancel();
  });
  // Requests accepted before are a promise: carried out, booked, and their
  // results queued for the managers before the connections end.
  engine_->finish_dealing(options_.finish_dealing);
  const auto deadline = std::chrono::steady_clock::now() + options_.finish_writing;
  boost::asio::post(io_, [this, deadline] {
    finish_all();
    end_when_written(deadline);
  });
}

void trade_server::end_when_written(std::chrono::steady_clock::time_point deadline) {
  {
    std::lock_guard lock(sessions_mutex_);
    if (sessions_.empty() || std::chrono::steady_clock::now() >= deadline) return io_.stop();
  }
  ending_.expires_after(std::chrono::milliseconds(20));
  ending_.async_wait([this, deadline](const boost::system::error_code& error) {
    if (!error) end_when_written(deadline);
  });
}

void trade_server::accept() {
  if (!acceptor_.is_open()) return;
  if (*open_ >= options_.max_connections) {
    accept_problem("accepting paused: " + std::to_string(options_.max_connections) + " connections open, the cap");
    return accept_later();
  }
  acceptor_.async_accept(boost::asio::make_strand(io_),
                         [this](const boost::system::error_code& error, tcp::socket socket) {
                           if (error == boost::asio::error::operation_aborted || !acceptor_.is_open()) return;
                           if (error) {
                             accept_problem("accept failed: " + error.message());
                             // A client that gave up before being accepted is no reason to
                             // wait; running out of descriptors or memory is.
                             if (error == boost::asio::error::connection_aborted) return accept();
                             return accept_later();
                           }
                           boost::system::error_code ignored;
                           socket.set_option(tcp::no_delay(true), ignored);
                           const auto session = std::make_shared<client_session>(std::move(socket), *this, take_slot());
                           greet(session);
                           session->start();
                           accept();
                         });
}

std::shared_ptr<void> trade_server::take_slot() {
  ++*open_;
  return std::shared_ptr<void>(nullptr, [open = open_](void*) { --*open; });
}

void trade_server::accept_later() {
  accept_pause_.expires_after(std::chrono::milliseconds(50));
  accept_pause_.async_wait([this](const boost::system::error_code& error) {
    if (!error) accept();
  });
}

void trade_server::accept_problem(const std::string& line) {
  // On the acceptor's strand. At most a line a second, however often.
  const auto now = std::chrono::steady_clock::now();
  if (now - last_accept_line_ < std::chrono::seconds(1)) {
    ++accept_lines_held_;
    return;
  }
  log_line(accept_lines_held_ == 0 ? line
                                   : line + " (" + std::to_string(accept_lines_held_) + " more since the last line)");
  last_accept_line_ = now;
  accept_lines_held_ = 0;
}

void trade_server::greet(const std::shared_ptr<client_session>& session) {
  std::shared_ptr<client_session> dropped;
  {
    std::lock_guard lock(sessions_mutex_);
    // Admitted sessions leave the list in admit(); only those gone remain.
    std::erase_if(greeting_, [](const std::weak_ptr<client_session>& item) { return item.expired(); });
    if (greeting_.size() >= options_.max_greeting) {
      dropped = greeting_.front().lock();
      greeting_.pop_front();
    }
    greeting_.push_back(session);
  }
  // A manager's hello comes at once; the oldest of a crowd that says
  // nothing is the one to give way.
  if (dropped) dropped->close();
}

std::chrono::milliseconds trade_server::login_failed(const boost::asio::ip::address& peer, std::uint64_t login) {
  return throttle_.failed(peer, login);
}

void trade_server::login_succeeded(const boost::asio::ip::address& peer) { throttle_.succeeded(peer); }

void trade_server::admit(const std::shared_ptr<client_session>& session) {
  std::lock_guard lock(sessions_mutex_);
  sessions_.push_back(session);
  // No longer in its handshake: a stop finishes it rather than cutting it off.
  std::erase_if(greeting_, [&](const std::weak_ptr<client_session>& item) { return item.lock() == session; });
}

void trade_server::forget(const client_session* session) {
  std::lock_guard lock(sessions_mutex_);
  std::erase_if(sessions_, [session](const auto& item) { return item.get() == session; });
}

std::vector<std::shared_ptr<client_session>> trade_server::admitted_sessions() {
  std::lock_guard lock(sessions_mutex_);
  return sessions_;
}

void trade_server::finish_all() {
  std::vector<std::shared_ptr<client_session>> greeting;
  {
    std::lock_guard lock(sessions_mutex_);
    for (const auto& item : greeting_)
      if (auto held = item.lock()) greeting.push_back(std::move(held));
  }
  for (const auto& session : admitted_sessions()) session->finish();
  for (const auto& session : greeting) session->close();
}

void trade_server::on_event(const event& item) {
  switch (item.kind) {
    case event_kind::connected:
      return;  // each manager hears of its own connection from its library
    case event_kind::disconnected:
      // The control interface cut the server off: as on a network outage,
      // every manager loses its connection (and reconnects by itself).
      for (const auto& session : admitted_sessions()) session->close();
      return;
    default:
      break;
  }
  // A request's result names the library that sent it, which knows the
  // request by its own key. Results come here even while the engine is cut
  // off, so a request sent again afterwards is answered from the memory.
  std::optional<request_origin> origin;
  if (item.kind == event_kind::request_done) origin = requests_.settle(std::get<trade_request>(item.payload));
  // Encoded once for everyone; the sessions send it in this order.
  const auto frame = std::make_shared<const std::string>(
      wire::encode(wire::frame_type::event, 0,
                   origin ? wire::encode_event(item, origin->session, origin->key) : wire::encode_event(item)));
  std::lock_guard lock(sessions_mutex_);
  for (const auto& session : sessions_) session->push(frame);
}

}  // namespace sim::trade
