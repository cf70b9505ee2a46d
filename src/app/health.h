#pragma once
// The health answers of the operators' listener, for load balancers and
// orchestrators: GET /livez (the process serves) and GET /readyz (it can do
// its work now).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mt5/mt5_manager.h"
#include "redis/client.h"
#include "web/server.h"

namespace korvex {

struct readiness {
  // Why the service should get no traffic now; nothing while it may.
  std::optional<std::string> unready;
  // What does not work now although the service may get traffic.
  std::vector<std::string> degraded;
};
using readiness_probe = std::function<readiness()>;

// Every answer of the operators' listener: JSON, never kept by a cache on
// the way (a probe or an operator wants the state of now).
void answer_json(web::response& res, unsigned status, const nlohmann::json& body);

// GET /livez answers 200 {"live":true} whenever the server answers at all;
// GET /readyz answers 200 {"ready":true}, with "degraded":[...] when
// something is, or 503 {"ready":false,"reason":...} with the probe's reason.
void add_health_routes(web::server& server, readiness_probe probe);

// Ready while the public port listens (not yet at start, no longer at a
// stop) and the manager session is connected to the trade server, without
// which every read and trade fails. `redis`, when there is one, only
// degrades: without it keyed trades are refused and the rate limits are the
// gateway's own, but everything else works, and every gateway of a fleet
// loses the same Redis at the same moment, so unready would stop them all.
readiness_probe service_readiness(web::server& server, std::shared_ptr<const mt5_manager> manager,
                                  std::shared_ptr<const redis::client> redis);

}  // namespace korvex
