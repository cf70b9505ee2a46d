#include "http/http_router_v1.h"

#include "http/http_context.h"
#include "http/query_params.h"
#include "http/route_guard.h"
#include "http/trading_routes.h"
#include "json/entity_json.h"

namespace api {
namespace {

using manager_ptr = std::shared_ptr<korvex::mt5_manager>;

// A ticket from an <int> path segment, as the gateway's 64-bit ticket.
std::uint64_t ticket_param(const web::request& req) {
  return static_cast<std::uint64_t>(req.int_param(0));
}

web::handler ping() {
  return [](web::request&, web::response& res) { res.set_status(204); };
}

web::handler account(manager_ptr manager) {
  return json_route([manager](web::request& req) {
    return korvex::account_json(manager->get_account(login_of(req)).get());
  });
}

web::handler symbols(manager_ptr manager) {
  return json_route([manager](web::request& req) {
    return korvex::symbol_list_json(manager->get_symbols(login_of(req)));
  });
}

web::handler symbol_spec(manager_ptr manager) {
  return json_route([manager](web::request& req) {
    return korvex::symbol_json(manager->get_symbol(login_of(req), req.string_param(0)).get());
  });
}

web::handler ticks_snapshot(manager_ptr manager) {
  return json_route([manager](web::request& req) {
    const std::uint64_t login = login_of(req);
    return korvex::tick_list_json(manager->get_ticks_snapshot(login, parse_symbols_param(req)));
  });
}

web::handler orders(manager_ptr manager) {
  return json_route([manager](web::request& req) {
    return korvex::order_array_json(manager->get_orders(login_of(req)).get());
  });
}

web::handler order(manager_ptr manager) {
  return json_route([manager](web::request& req) {
    return korvex::order_json(manager->get_order(login_of(req), ticket_param(req)).get());
  });
}

web::handler orders_history(manager_ptr manager) {
  return json_route([manager](web::request& req) {
    const std::uint64_t login = login_of(req);
    const history_window w = parse_history_window(req);
    return korvex::order_array_json(
        manager->get_orders_history(login, w.from, w.to, w.offset, w.limit).get());
  });
}

web::handler positions(manager_ptr manager) {
  return json_route([manager](web::request& req) {
    return korvex::position_array_json(manager->get_positions(login_of(req)).get());
  });
}

web::handler position(manager_ptr manager) {
  return json_route([manager](web::request& req) {
    return korvex::position_json(manager->get_position(login_of(req), ticket_param(req)).get());
  });
}

web::handler deals_history(manager_ptr manager) {
  return json_route([manager](web::request& req) {
    const std::uint64_t login = login_of(req);
    const history_window w = parse_history_window(req);
    return korvex::deal_array_json(
        manager->get_deals_history(login, w.from, w.to, w.offset, w.limit).get());
  });
}

web::handler candles(manager_ptr manager) {
  return json_route([manager](web::request& req) {
    const std::uint64_t login = login_of(req);
    const time_range range = parse_time_range(req);
    return korvex::candle_list_json(
        manager->get_candles_by_symbol(login, req.string_param(0), range.from, range.to));
  });
}

// No route has this path with this method: 404, whatever was chosen before.
void not_found(web::request&, web::response& res) {
  res.set_status(404);
  res.set_body({});
}

}  // namespace

void http_router_v1(web::server* app, std::shared_ptr<korvex::mt5_manager> manager) {
  using web::method;
  // A preflight carries no token; answered before authentication, it lets a
  // browser go on to send the real request with its token.
  app->settings().cors.answer_preflight = true;

  const trading_handlers trading = make_trading_handlers(manager);
  app->route(method::get, "/v1/symbols", symbols(manager));
  app->route(method::get, "/v1/symbols/<string>/spec", symbol_spec(manager));
  app->route(method::get, "/v1/ticks/snapshot", ticks_snapshot(manager));
  app->route(method::get, "/v1/orders", orders(manager));
  app->route(method::get, "/v1/orders/<int>", order(manager));
  app->route(method::del, "/v1/orders/<int>", trading.cancel_order);
  app->route(method::post, "/v1/orders/limit", trading.place_limit);
  app->route(method::patch, "/v1/orders/limit/<int>/parameters", trading.modify_order);
  app->route(method::post, "/v1/orders/stop", trading.place_stop);
  app->route(method::patch, "/v1/orders/stop/<int>/parameters", trading.modify_order);
  app->route(method::post, "/v1/orders/market", trading.place_market);
  app->route(method::get, "/v1/orders/history", orders_history(manager));
  app->route(method::get, "/v1/positions", positions(manager));
  app->route(method::get, "/v1/positions/<int>", position(manager));
  app->route(method::del, "/v1/positions/<int>", trading.close_position);
  app->route(method::patch, "/v1/positions/<int>/parameters", trading.modify_position);
  app->route(method::get, "/v1/account", account(manager));
  app->route(method::get, "/v1/deals/history", deals_history(manager));
  app->route(method::get, "/v1/candles/<string>/history", candles(manager));
  app->route(method::get, "/v1/ping", ping());
  app->catch_all(not_found);
}

}  // namespace api
