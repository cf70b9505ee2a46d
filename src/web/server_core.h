#pragma once

#include "web/connection_slots.h"
#include "web/handler.h"
#include "web/middleware.h"
#include "web/observer.h"
#include "web/rate_limiter.h"
#include "web/router.h"
#include "web/session_registry.h"
#include "web/settings.h"
#include "web/websocket.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ssl/context.hpp>

namespace web::detail {

// Everything the connections of one server share. Configured before run()
// and only read afterwards (apart from the registry and the stop flag).
struct server_core {
  server_settings settings;
  router routes;
  // Stable addresses: requests point at their route's entry.
  std::deque<route_info> route_table;
  request_observer observer;
  handler catch_all;
  std::shared_ptr<middleware> context_middleware;
  std::map<std::string, websocket_callbacks, std::less<>> websockets;
  std::unique_ptr<boost::asio::ssl::context> tls;
  // Folder of the route "/static/<path>", fixed when run() starts.
  std::filesystem::path static_root;
  // Shared with the answers that handlers defer, which must not own the
  // core (the routes that own their work live in it).
  std::shared_ptr<session_registry> sessions = std::make_shared<session_registry>();
  connection_slots connections;
  // Made from the settings when the server starts.
  std::unique_ptr<rate_limiter> address_limiter;
  std::atomic<bool> stopping{false};

  // Puts a new session in the registry; false when the server is stopping
  // and the session must close at once. A stop that went through the
  // registry before the session was in it would never reach it; the stop
  // flag is set before that pass.
  bool enlist(const std::shared_ptr<session>& s) {
    sessions->add(s);
    return !stopping;
  }

  // Registers a route whose requests carry their route_info.
  void add_route(web::method m, std::string pattern, handler h);

  // Preflight answer, middleware and routing; returns whether the context
  // middleware's before step ran. A method the layer does not know meets
  // the middleware like any other, then answers 405 with "Allow".
  bool handle(request& req, response& res) const;
  // Routing alone: for a request the middleware held and then let go on.
  void route(request& req, response& res) const;
  // After step of the middleware (when it ran), and the CORS headers of a
  // preflight's answer (every other answer has them from its head).
  void finish(request* req, response& res, bool middleware_ran) const;

  // Tells the observer, if any, of an answer; `req` is null when the
  // request could not be read.
  void observe(const request* req, unsigned status, std::chrono::steady_clock::time_point started) const;

  const websocket_callbacks* find_websocket(std::string_view path) const;

  // Takes a token of the client address's bucket; nothing when it may go
  // on, else the answer to send (429).
  std::optional<response> admit(std::string_view address) const;

 private:
  void answer_unknown_method(const std::vector<std::string>& segments, response& res) const;
};

}  // namespace web::detail
