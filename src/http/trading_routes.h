#pragma once
// Handlers of the eight routes that change trading state. http_router_v1
// registers them in their places of the route table.

#include <memory>

#include "mt5/mt5_manager.h"
#include "web/server.h"

namespace api {

struct trading_handlers {
  web::handler cancel_order;      // DELETE /v1/orders/<int>
  web::handler place_limit;       // POST   /v1/orders/limit
  web::handler modify_order;      // PATCH  /v1/orders/limit/<int>/parameters and .../stop/...
  web::handler place_stop;        // POST   /v1/orders/stop
  web::handler place_market;      // POST   /v1/orders/market
  web::handler close_position;    // DELETE /v1/positions/<int>
  web::handler modify_position;   // PATCH  /v1/positions/<int>/parameters
};

trading_handlers make_trading_handlers(const std::shared_ptr<korvex::mt5_manager>& manager);

}  // namespace api
