#pragma once
// The versioned REST interface: every /v1 route and the catch-all.

#include <memory>

#include "http/audit_trail.h"
#include "http/read_pool.h"
#include "idempotency/idempotency_store.h"
#include "mt5/mt5_manager.h"
#include "web/server.h"

namespace api {

// Registers the twenty /v1 routes in their table order, one method each, and
// the catch-all that answers 404 to every request no route takes. Also turns
// on the answer to CORS preflights, so that browsers can ask before they send
// a token. Every handler keeps its own copy of `manager`. The heavy reads
// (charts, histories) run on `reads`, or on a pool of the default bounds
// when null; the routes keep it alive, and it ends with them. The trading
// routes keep their idempotency keys in `keys`, or in the gateway's memory
// with the default times and bounds when null. With `audit`, every request
// of the trading routes leaves a line in it.
void http_router_v1(web::server* app, std::shared_ptr<korvex::mt5_manager> manager,
                    std::shared_ptr<read_pool> reads = nullptr, std::shared_ptr<idempotency_store> keys = nullptr,
                    std::shared_ptr<const audit_trail> audit = nullptr);

}  // namespace api
