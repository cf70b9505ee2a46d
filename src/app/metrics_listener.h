#pragma once
// The operators' listener: GET /metrics in the Prometheus text format, the
// health answers (GET /livez, GET /readyz) and POST /tokens/revoke, on an
// address of its own and never on the public port. It asks for no token, so it belongs on an
// address only the monitoring and the load balancer can reach.

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/config.h"
#include "app/health.h"
#include "metrics/request_metrics.h"
#include "web/server.h"

namespace korvex {

// Serves the figures on a small server run by a thread of its own for as
// long as it lives.
class metrics_listener {
 public:
  // Listens on `address` ("host:port", "[v6]:port") or throws
  // std::runtime_error saying why it cannot. /readyz answers what `ready`
  // says; `more_routes` adds the operators' other routes.
  metrics_listener(const std::string& address, std::shared_ptr<const metrics::request_metrics> requests,
                   readiness_probe ready, const std::function<void(web::server&)>& more_routes = {});
  // Stops serving and waits for the thread.
  ~metrics_listener();
  metrics_listener(const metrics_listener&) = delete;
  metrics_listener& operator=(const metrics_listener&) = delete;

  std::uint16_t port() const { return server_.port(); }

 private:
  web::server server_;
  std::thread thread_;
};

// Counts every request `server` answers, by route (the routes registered so
// far) and status. Call it once the routes are in.
std::shared_ptr<const metrics::request_metrics> observe_requests(web::server& server);

// With KORVEX_METRICS_ADDR set, counts the server's requests and opens the
// listener into `listener`. False when it could not start; the reason has
// been logged then.
bool start_metrics(web::server& server, const config& settings, readiness_probe ready,
                   std::unique_ptr<metrics_listener>& listener,
                   const std::function<void(web::server&)>& more_routes = {});

}  // namespace korvex
