/*
 * Builds the JSON answers of the health routes and the probe behind /readyz. add_health_routes
 * registers both routes, and service_readiness returns the probe that /readyz calls on each
 * request.
 */
#include "app/health.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <utility>

namespace korvex {

void answer_json(web::response& res, unsigned status, const nlohmann::json& body) {
  res.set_status(status);
  res.set_header("Content-Type", "application/json");
  // A probe wants the state of now, never a copy kept on the way.
  res.set_header("Cache-Control", "no-store");
  res.set_body(body.dump());
}

void add_health_routes(web::server& server, readiness_probe probe) {
  server.route(web::method::get, "/livez", [](web::request&, web::response& res) {
    answer_json(res, 200, {{"live", true}});
  });
  server.route(web::method::get, "/readyz", [probe = std::move(probe)](web::request&, web::response& res) {
    const readiness now = probe();
    // An unready reason wins over any degraded entries, which the 503 answer leaves out.
    if (now.unready) return answer_json(res, 503, {{"ready", false}, {"reason", *now.unready}});
    nlohmann::json body{{"ready", true}};
    if (!now.degraded.empty()) body["degraded"] = now.degraded;
    answer_json(res, 200, body);
  });
}

readiness_probe service_readiness(web::server& server, std::shared_ptr<const mt5_manager> manager,
                                  std::shared_ptr<const redis::client> redis) {
  // The server is captured by reference, so the probe may run only while that server exists;
  // manager and redis are shared and stay alive with the probe.
  return [&server, manager = std::move(manager), redis = std::move(redis)] {
    readiness now;
    // A zero wait only asks whether the server is listening now, so the probe never blocks.
    if (!server.wait_until_listening(std::chrono::milliseconds(0))) {
      now.unready = "not listening";
    } else if (!manager->connected()) {
      now.unready = "trade server not connected";
    }
    // A null redis means none is configured and adds nothing.
    if (redis && !redis->up()) now.degraded.emplace_back("redis not reachable");
    return now;
  };
}

}  // namespace korvex
