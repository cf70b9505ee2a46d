#pragma once

#include "web/handler.h"
#include "web/log.h"
#include "web/method.h"
#include "web/middleware.h"
#include "web/observer.h"
#include "web/request.h"
#include "web/response.h"
#include "web/settings.h"
#include "web/websocket.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace web {

// The HTTP/HTTPS and WebSocket server: one I/O context run by N threads.
// Configure and register everything before run(); run() blocks until
// SIGINT, SIGTERM or stop().
class server {
 public:
  explicit server(server_settings settings = {});
  ~server();
  server(const server&) = delete;
  server& operator=(const server&) = delete;

  server_settings& settings();

  // Sets the layer's log threshold (same as web::set_log_level).
  void loglevel(log_level level);

  // Route patterns: static segments and <int> (signed 64-bit), <string>
  // (one decoded segment), <path> (the rest of the path). Static segments
  // win over parameters at the same level.
  void route(web::method m, std::string pattern, handler h);
  // Every route registered so far, in registration order (the route
  // "/static/<path>" that every server has comes first).
  std::vector<route_info> routes() const;
  // Hears of every answered request; set before run().
  void observe(request_observer observer);
  // Takes every request no route takes (default: 404 with an empty body).
  void catch_all(handler h);
  // The context middleware, run after the CORS handler and before routing.
  void use_middleware(std::shared_ptr<middleware> m);
  // A WebSocket endpoint at an exact path; upgrades skip the middleware.
  void websocket(std::string path, websocket_callbacks callbacks);

  // Switches TLS on for both HTTPS and WSS on the one port. Throws a
  // std::exception carrying the TLS library's message on failure.
  void use_tls(const std::string& cert_file, const std::string& key_file);
  bool tls_enabled() const;

  // Binds, listens and serves until SIGINT, SIGTERM or stop(). Throws a
  // std::exception when the address cannot be opened, bound or listened on.
  void run();
  // Ends run() from any thread; safe before, during and after run().
  void stop();
  // Runs `work` on one of the I/O threads, each in turn, from any thread:
  // for work that goes on after an answer from elsewhere (a remote store)
  // and may block as a handler may. Work posted after the server stopped
  // is dropped unrun.
  void post(std::function<void()> work);

  // Waits until run() listens (true) or the timeout passes (false).
  bool wait_until_listening(std::chrono::milliseconds timeout);
  // The bound port once listening (useful with port 0).
  std::uint16_t port() const;

 private:
  class impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace web
