/*
 * Runs the operators' server on its own thread and counts the public server's requests for it.
 * listener_settings turns the address into settings for a one-thread server, and
 * only_operator_routes turns away every other path. The constructor adds the routes and waits
 * until the server listens or its thread has ended. observe_requests builds the counters that
 * /metrics reads, and start_metrics joins both when an address is set.
 */
#include "app/metrics_listener.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/setting_parsers.h"
#include "metrics/exposition.h"

namespace korvex {
namespace {

// The methods the web layer knows, in the order of its enumeration.
constexpr std::size_t method_count = 7;

web::server_settings listener_settings(const std::string& address) {
  // The last colon splits host from port, so "[::1]:9100" gives host "::1" once the brackets are
  // stripped and port 9100, while "9100" or ":9100" throw.
  const auto colon = address.rfind(':');
  const auto port =
      colon == std::string::npos ? std::nullopt : parse_unsigned<std::uint16_t>(address.substr(colon + 1));
  std::string host = colon == std::string::npos ? "" : address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (!port || host.empty()) throw std::runtime_error("\"" + address + "\" is not host:port");
  web::server_settings settings;
  settings.bind_address = host;
  settings.port = *port;
  settings.threads = 1;
  // An origin no page has: no web page elsewhere may read the figures.
  settings.cors.origin = "";
  return settings;
}

// Every server has its static-file route; here nothing but the figures,
// the health answers and the revocations is served.
class only_operator_routes final : public web::middleware {
 public:
  void before(web::request& req, web::response& res) override {
    const auto path = req.path();
    if (req.method() == web::method::get && (path == "/metrics" || path == "/livez" || path == "/readyz")) return;
    if (req.method() == web::method::post && path == "/tokens/revoke") return;
    // Any other method or path is answered 404 and ended here.
    res.set_status(404);
    res.end();
  }
  void after(web::request&, web::response&) override {}
};

}  // namespace

metrics_listener::metrics_listener(const std::string& address, std::shared_ptr<const metrics::request_metrics> requests,
                                   readiness_probe ready, const std::function<void(web::server&)>& more_routes)
    : server_(listener_settings(address)) {
  server_.use_middleware(std::make_shared<only_operator_routes>());
  add_health_routes(server_, std::move(ready));
  if (more_routes) more_routes(server_);
  server_.route(web::method::get, "/metrics", [requests](web::request&, web::response& res) {
    res.set_header("Content-Type", metrics::exposition_content_type);
    res.set_body(metrics::exposition(*requests));
  });

  // Both are shared with the thread, which outlives the constructor and still writes into them.
  auto failure = std::make_shared<std::exception_ptr>();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([this, failure, ended] {
    try {
      server_.run();
    } catch (...) {
      *failure = std::current_exception();
    }
    ended->store(true);
  });
  // run() either listens or throws at once; until one of them is seen, look
  // again now and then.
  while (!server_.wait_until_listening(std::chrono::milliseconds(20))) {
    if (ended->load()) {
      thread_.join();
      // The thread is joined before the rethrow, because a joinable std::thread destroyed during
      // unwinding calls std::terminate. If run() returned without throwing, the listener is built
      // but not serving, and the destructor finds nothing to stop.
      if (*failure) std::rethrow_exception(*failure);
      return;
    }
  }
}

metrics_listener::~metrics_listener() {
  if (!thread_.joinable()) return;
  server_.stop();
  thread_.join();
}

std::shared_ptr<const metrics::request_metrics> observe_requests(web::server& server) {
  // A slot per route, then one per method for requests no route took, then
  // one for requests that could not be read.
  std::vector<metrics::route_label> labels;
  const auto routes = server.routes();
  for (const auto& route : routes) {
    labels.push_back({std::string(web::method_name(route.method)), route.pattern});
  }
  // Relies on the method enumeration running from 0 to method_count-1 in order, since the same
  // index picks the slot below.
  for (std::size_t m = 0; m < method_count; ++m) {
    labels.push_back({std::string(web::method_name(static_cast<web::method>(m))), "unmatched"});
  }
  labels.push_back({"unknown", "unmatched"});
  auto requests = std::make_shared<metrics::request_metrics>(std::move(labels));

  server.observe([requests, route_count = routes.size()](const web::request_record& record) {
    // With 5 routes, slots 0..4 are the routes, 5..11 are the methods that matched no route, and
    // 12 is for unreadable requests. A record of route 3 goes to slot 3, one of method 2 without a
    // route to 7, and one with neither to 12. A route index of 5 or more, registered after this
    // call, falls to its method's slot.
    std::size_t slot = route_count + method_count;
    if (record.route && record.route->index < route_count) {
      slot = record.route->index;
    } else if (record.method) {
      slot = route_count + static_cast<std::size_t>(*record.method);
    }
    requests->record(slot, record.status, std::chrono::duration_cast<std::chrono::nanoseconds>(record.elapsed));
  });
  return requests;
}

bool start_metrics(web::server& server, const config& settings, readiness_probe ready,
                   std::unique_ptr<metrics_listener>& listener, const std::function<void(web::server&)>& more_routes) {
  // No address means no listener and no counting, and that is not a failure.
  if (settings.metrics_addr.empty()) return true;
  try {
    // observe_requests counts only the routes registered so far, so the public routes must be in
    // before this call.
    listener = std::make_unique<metrics_listener>(settings.metrics_addr, observe_requests(server), std::move(ready),
                                                  more_routes);
  } catch (const std::exception& error) {
    spdlog::critical("metrics listener error: {}", error.what());
    return false;
  }
  spdlog::info("metrics: http://{}/metrics", settings.metrics_addr);
  return true;
}

}  // namespace korvex
