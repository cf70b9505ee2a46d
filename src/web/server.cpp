#include "web/server.h"

#include "web/http_session.h"
#include "web/log_guard.h"
#include "web/server_core.h"
#include "web/static_files.h"
#include "web/tls_context.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

namespace web {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

class server::impl {
 public:
  explicit impl(server_settings settings) : core(std::make_shared<detail::server_core>()) {
    core->settings = std::move(settings);
    // Files under the static folder of the working directory at run().
    // The handler lives inside the core, so it may point at it.
    core->add_route(method::get, "/static/<path>", [owner = core.get()](request& req, response& res) {
      serve_static_file(owner->static_root, req.string_param(0), res);
    });
  }

  void run();
  void stop() {
    asio::post(io, [this] { shutdown(); });
  }
  bool wait_until_listening(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return listening_changed.wait_for(lock, timeout, [this] { return listening; });
  }

  void post(std::function<void()> work) {
    // The other contexts are all made before the first connection is
    // accepted, so work that follows a request sees them all.
    const std::size_t index = next_post_index.fetch_add(1, std::memory_order_relaxed) % (others.size() + 1);
    asio::post(index == 0 ? io : *others[index - 1], std::move(work));
  }

  std::shared_ptr<detail::server_core> core;
  std::atomic<std::uint16_t> port{0};

 private:
  void listen();
  void accept();
  void accept_later();
  void start_session(detail::plain_stream socket);
  asio::io_context& next_context();
  void shutdown();
  static void run_io(asio::io_context& context);
  std::string url() const;
  void set_listening(bool value);

  // One I/O context per I/O thread, each run by its thread alone: a
  // connection is accepted for one of them in turn and stays there, so
  // its operations need no strand and no lock. The first context is also
  // the control one: the acceptor, the signals and the shutdown.
  asio::io_context io{1};
  std::vector<std::unique_ptr<asio::io_context>> others;
  // Keeps the other contexts running while they have no connection,
  // until the shutdown.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> others_kept;
  std::size_t next_context_index = 0;
  std::atomic<std::size_t> next_post_index{0};
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::signal_set> signals;
  // Paces accepting while the connection cap is reached or descriptors
  // have run out.
  asio::steady_timer accept_pause{io};
  log_throttle at_cap_log;
  log_throttle accept_failed_log;
  log_throttle session_failed_log;

  std::mutex mutex;
  std::condition_variable listening_changed;
  bool listening = false;
};

void server::impl::run() {
  auto& settings = core->settings;
  core->static_root = std::filesystem::absolute(settings.static_folder);
  if (settings.per_address.enabled()) core->address_limiter = std::make_unique<rate_limiter>(settings.per_address);
  listen();
  signals.emplace(io, SIGINT, SIGTERM);
  signals->async_wait([this](boost::system::error_code ec, int) {
    if (!ec) shutdown();
  });
  unsigned threads = std::max(1u, settings.threads);
  log(log_level::info, "Call `app.loglevel(web::log_level::warning)` to hide Info level logs.");
  log(log_level::info,
      settings.server_name + " server is running at " + url() + " using " + std::to_string(threads) + " threads");
  for (unsigned i = 1; i < threads; ++i) {
    others.push_back(std::make_unique<asio::io_context>(1));
    others_kept.push_back(asio::make_work_guard(*others.back()));
  }
  asio::post(io, [this] { accept(); });
  set_listening(true);

  std::vector<std::thread> workers;
  for (auto& context : others) workers.emplace_back([&context = *context] { run_io(context); });
  run_io(io);
  for (auto& worker : workers) worker.join();

  // No I/O thread is left: let go of connections waiting for deferred
  // answers and refuse later posts from other threads.
  core->sessions->close();
  signals.reset();
  acceptor.reset();
  set_listening(false);
  log(log_level::info, "server stopped");
}

void server::impl::listen() {
  auto& settings = core->settings;
  boost::system::error_code ec;
  auto address = asio::ip::make_address(settings.bind_address, ec);
  if (ec) throw std::runtime_error("invalid bind address \"" + settings.bind_address + "\": " + ec.message());
  tcp::endpoint endpoint(address, settings.port);
  auto fail = [&](const char* step) {
    acceptor.reset();
    std::string where = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    throw std::runtime_error(std::string("cannot ") + step + " " + where + ":" + std::to_string(settings.port) + ": " +
                             ec.message());
  };
  acceptor.emplace(io);
  if (acceptor->open(endpoint.protocol(), ec)) fail("open a socket for");
  if (acceptor->set_option(asio::socket_base::reuse_address(true), ec)) fail("set up a socket for");
  if (acceptor->bind(endpoint, ec)) fail("bind to");
  if (acceptor->listen(asio::socket_base::max_listen_connections, ec)) fail("listen on");
  port = acceptor->local_endpoint().port();
}

std::string server::impl::url() const {
  auto address = acceptor->local_endpoint().address();
  std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return (core->tls ? "https://" : "http://") + host + ":" + std::to_string(port.load());
}

void server::impl::accept() {
  if (!acceptor || !acceptor->is_open() || core->stopping) return;
  auto cap = core->settings.max_connections;
  if (core->connections.open() >= cap) {
    // New clients wait in the listen queue meanwhile.
    log_throttled(at_cap_log, log_level::warning,
                  "accepting paused: " + std::to_string(cap) + " connections open, the cap");
    return accept_later();
  }
  acceptor->async_accept(next_context(), [this](boost::system::error_code ec, detail::plain_stream socket) {
    if (ec == asio::error::operation_aborted || core->stopping) return;
    if (ec) {
      log_throttled(accept_failed_log, log_level::warning, "accept failed: " + ec.message());
      // A client that gave up before being accepted is no reason to
      // wait; anything else (no descriptor left, no memory) would fail
      // again at once.
      if (ec == asio::error::connection_aborted) return accept();
      return accept_later();
    }
    try {
      start_session(std::move(socket));
    } catch (const std::exception& e) {
      log_throttled(session_failed_log, log_level::error, std::string("cannot start a connection: ") + e.what());
    }
    accept();
  });
}

void server::impl::accept_later() {
  accept_pause.expires_after(std::chrono::milliseconds(50));
  accept_pause.async_wait([this](boost::system::error_code ec) {
    if (!ec) accept();
  });
}

asio::io_context& server::impl::next_context() {
  std::size_t index = next_context_index++ % (others.size() + 1);
  return index == 0 ? io : *others[index - 1];
}

// The session starts on its own context's thread, which alone touches it
// from then on.
void server::impl::start_session(detail::plain_stream socket) {
  using namespace detail;
  auto executor = socket.get_executor();
  const auto launch = [&](auto session) { asio::post(executor, [session] { session->start(); }); };
  if (core->tls) {
    launch(std::make_shared<http_session<tls_stream>>(core, tls_stream(std::move(socket), *core->tls),
                                                      core->connections.take()));
  } else {
    launch(std::make_shared<http_session<plain_stream>>(core, std::move(socket), core->connections.take()));
  }
}

void server::impl::shutdown() {
  if (core->stopping.exchange(true)) return;
  boost::system::error_code ignored;
  if (acceptor) acceptor->close(ignored);
  accept_pause.cancel();
  if (signals) signals->cancel(ignored);
  core->sessions->shutdown_all();
  // Each context ends once its last connection has gone.
  others_kept.clear();
}

void server::impl::run_io(asio::io_context& context) {
  // A handler's exception must not end the thread; the I/O context goes on.
  while (true) {
    try {
      context.run();
      return;
    } catch (const std::exception& e) {
      log(log_level::error, e.what());
    }
  }
}

void server::impl::set_listening(bool value) {
  {
    std::lock_guard lock(mutex);
    listening = value;
  }
  listening_changed.notify_all();
}

server::server(server_settings settings) : impl_(std::make_unique<impl>(std::move(settings))) {}

server::~server() = default;

server_settings& server::settings() { return impl_->core->settings; }

void server::loglevel(log_level level) { set_log_level(level); }

void server::route(web::method m, std::string pattern, handler h) {
  impl_->core->add_route(m, std::move(pattern), std::move(h));
}

std::vector<route_info> server::routes() const {
  const auto& table = impl_->core->route_table;
  return {table.begin(), table.end()};
}

void server::observe(request_observer observer) { impl_->core->observer = std::move(observer); }

void server::catch_all(handler h) { impl_->core->catch_all = std::move(h); }

void server::use_middleware(std::shared_ptr<middleware> m) { impl_->core->context_middleware = std::move(m); }

void server::websocket(std::string path, websocket_callbacks callbacks) {
  impl_->core->websockets[std::move(path)] = std::move(callbacks);
}

void server::use_tls(const std::string& cert_file, const std::string& key_file) {
  impl_->core->tls = make_tls_context(cert_file, key_file);
}

bool server::tls_enabled() const { return impl_->core->tls != nullptr; }

void server::run() { impl_->run(); }

void server::stop() { impl_->stop(); }

void server::post(std::function<void()> work) { impl_->post(std::move(work)); }

bool server::wait_until_listening(std::chrono::milliseconds timeout) { return impl_->wait_until_listening(timeout); }

std::uint16_t server::port() const { return impl_->port; }

}  // namespace web
