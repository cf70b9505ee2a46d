#pragma once
// Handlers of the eight routes that change trading state. http_router_v1
// registers them in their places of the route table.

#include <cstddef>
#include <memory>

#include "http/audit_trail.h"
#include "idempotency/idempotency_store.h"
#include "mt5/mt5_manager.h"
#include "web/server.h"

namespace api {

struct trading_handlers {
  web::handler cancel_order;     // DELETE /v1/orders/<int>
  web::handler place_limit;      // POST   /v1/orders/limit
  web::handler modify_order;     // PATCH  /v1/orders/limit/<int>/parameters and .../stop/...
  web::handler place_stop;       // POST   /v1/orders/stop
  web::handler place_market;     // POST   /v1/orders/market
  web::handler close_position;   // DELETE /v1/positions/<int>
  web::handler modify_position;  // PATCH  /v1/positions/<int>/parameters
};

// Bounds on trades in flight (accepted and not yet answered); a trade beyond
// either is refused at once with 400, code 10024 "Too many trade requests".
struct trade_limits {
  std::size_t in_flight = 16384;
  // So that one account cannot take every slot.
  std::size_t in_flight_per_login = 1024;
};

// `keys` holds the idempotency keys of every trading route. With `audit`,
// every request of these routes leaves a line in it.
trading_handlers make_trading_handlers(const std::shared_ptr<korvex::mt5_manager>& manager,
                                       std::shared_ptr<idempotency_store> keys, trade_limits limits = {},
                                       std::shared_ptr<const audit_trail> audit = nullptr);

}  // namespace api
