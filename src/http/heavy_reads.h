#pragma once
// Handlers of the read routes whose answers can be large: the chart and the
// order and deal histories. http_router_v1 registers them in their places of
// the route table.

#include <memory>

#include "http/read_pool.h"
#include "mt5/mt5_manager.h"
#include "web/server.h"

namespace api {

struct heavy_read_handlers {
  web::handler orders_history;  // GET /v1/orders/history
  web::handler deals_history;   // GET /v1/deals/history
  web::handler candles;         // GET /v1/candles/<string>/history
};

// Each route reads its parameters on the I/O thread (a bad one is answered
// at once, as on every route) and then runs its query and writes its answer
// on `pool`. When the pool is full it answers 503 with "Retry-After: 1" and
// the body of a 429 at once.
heavy_read_handlers make_heavy_read_handlers(const std::shared_ptr<korvex::mt5_manager>& manager,
                                             const std::shared_ptr<read_pool>& pool);

}  // namespace api
