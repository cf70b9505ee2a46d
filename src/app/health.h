#pragma once
// The health answers of the operators' listener, for load balancers and
// orchestrators: GET /livez (the process serves) and GET /readyz (it can do
// its work now).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mt5/mt5_manager.h"
#include "redis/client.h"
#include "web/server.h"

namespace korvex {

// Why the service should get no traffic now; nothing while it may.
using readiness_probe = std::function<std::optional<std::string>()>;

// GET /livez answers 200 {"live":true} whenever the server answers at all;
// GET /readyz answers 200 {"ready":true}, or 503 {"ready":false,"reason":...}
// with the probe's reason.
void add_health_routes(web::server& server, readiness_probe probe);

// Ready while the public port listens (not yet at start, no longer at a
// stop), the manager session is connected to the trade server, without
// which every read and trade fails, and `redis`, when there is one, answers.
readiness_probe service_readiness(web::server& server, std::shared_ptr<const mt5_manager> manager,
                                  std::shared_ptr<const redis::client> redis);

}  // namespace korvex
