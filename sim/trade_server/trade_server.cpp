#include "trade_server/trade_server.h"

#include "wire/records_json.h"

#include <algorithm>
#include <stdexcept>

namespace sim::trade {

using boost::asio::ip::tcp;

trade_server::trade_server(const std::filesystem::path& data_folder, const std::string& host, std::uint16_t port,
                           const server_options& options)
    : instance_(wire::random_identity()),
      heartbeat_(options.heartbeat),
      requests_(options.remember, options.remember_capacity),
      engine_(std::make_unique<server>(data_folder, [this](const event& item) { on_event(item); })),
      acceptor_(boost::asio::make_strand(io_)) {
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
  accept();
}

trade_server::~trade_server() {
  stop();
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
  // On the acceptor's strand, where its accept handler runs too.
  boost::asio::post(acceptor_.get_executor(), [this] {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    close_all();
    // After the closes: the loop ends once they have gone out.
    boost::asio::post(io_, [this] { io_.stop(); });
  });
}

void trade_server::accept() {
  acceptor_.async_accept(boost::asio::make_strand(io_),
                         [this](const boost::system::error_code& error, tcp::socket socket) {
                           if (error == boost::asio::error::operation_aborted || !acceptor_.is_open()) return;
                           if (!error) {
                             boost::system::error_code ignored;
                             socket.set_option(tcp::no_delay(true), ignored);
                             std::make_shared<client_session>(std::move(socket), *this)->start();
                           }
                           accept();
                         });
}

void trade_server::admit(const std::shared_ptr<client_session>& session) {
  std::lock_guard lock(sessions_mutex_);
  sessions_.push_back(session);
}

void trade_server::forget(const client_session* session) {
  std::lock_guard lock(sessions_mutex_);
  std::erase_if(sessions_, [session](const auto& item) { return item.get() == session; });
}

void trade_server::close_all() {
  std::vector<std::shared_ptr<client_session>> sessions;
  {
    std::lock_guard lock(sessions_mutex_);
    sessions = sessions_;
  }
  for (const auto& session : sessions) session->close();
}

void trade_server::on_event(const event& item) {
  switch (item.kind) {
    case event_kind::connected:
      return;  // each manager hears of its own connection from its library
    case event_kind::disconnected:
      // The control interface cut the server off: as on a network outage,
      // every manager loses its connection (and reconnects by itself).
      return close_all();
    default:
      break;
  }
  // A request's result names the library that sent it, which knows the
  // request by its own key.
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
