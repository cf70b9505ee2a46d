#include "http/http_router_v1.h"

#include "http/heavy_reads.h"
#include "http/http_context.h"
#include "http/query_params.h"
#include "http/route_guard.h"
#include "http/symbol_lists.h"
#include "http/trading_routes.h"
#include "idempotency/memory_idempotency_store.h"
#include "json/entity_json.h"

#include <string>
#include <type_traits>

namespace api {
namespace {

using manager_ptr = std::shared_ptr<korvex::mt5_manager>;

// A ticket from an <int> path segment, as the gateway's 64-bit ticket.
std::uint64_t ticket_param(const web::request& req) { return static_cast<std::uint64_t>(req.int_param(0)); }

web::handler ping() {
  return [](web::request&, web::response& res) { res.set_status(204); };
}

// What a query returned, as its writer takes it: platform objects through
// their holder's pointer, the gateway's own records as they are.
template <class Result>
decltype(auto) written(const Result& result) {
  if constexpr (requires { result.get(); }) {
    return static_cast<const std::remove_pointer_t<decltype(result.get())>*>(result.get());
  } else {
    return (result);
  }
}

// A route answering what `fetch` returns for the request, written by `write`:
// as text appended straight to the answer's body when `write` takes the
// string to append to, else as the JSON document it builds.
template <class Fetch, class Write>
web::handler query_route(Fetch fetch, Write write) {
  using result = std::invoke_result_t<Fetch&, web::request&>;
  using written_result = decltype(written(std::declval<const result&>()));
  if constexpr (std::is_invocable_v<Write&, std::string&, written_result>) {
    return json_text_route([fetch, write](web::request& req, std::string& out) { write(out, written(fetch(req))); });
  } else {
    return json_route([fetch, write](web::request& req) { return write(written(fetch(req))); });
  }
}

// A route that writes what one query of the account returns.
template <class Result, class Write>
web::handler account_query(manager_ptr manager, Result (korvex::mt5_manager::*query)(std::uint64_t) const,
                           Write write) {
  return query_route([manager, query](web::request& req) { return ((*manager).*query)(login_of(req)); }, write);
}

// A route that writes the account's order or position of the path's ticket.
template <class Result, class Write>
web::handler ticket_query(manager_ptr manager, Result (korvex::mt5_manager::*query)(std::uint64_t, std::uint64_t) const,
                          Write write) {
  return query_route(
      [manager, query](web::request& req) { return ((*manager).*query)(login_of(req), ticket_param(req)); }, write);
}

web::handler symbol_spec(manager_ptr manager) {
  return json_text_route([manager](web::request& req, std::string& out) {
    korvex::append_symbol_text(out, manager->get_symbol(login_of(req), req.string_param(0)).get());
  });
}

web::handler symbol_list(std::shared_ptr<symbol_lists> lists) {
  return json_text_route([lists](web::request& req, std::string& out) { lists->append_text_for(login_of(req), out); });
}

web::handler ticks_snapshot(manager_ptr manager) {
  return json_route([manager](web::request& req) {
    const std::uint64_t login = login_of(req);
    return korvex::tick_list_json(manager->get_ticks_snapshot(login, parse_symbols_param(req)));
  });
}

// No route has this path with this method: 404, whatever was chosen before.
void not_found(web::request&, web::response& res) {
  res.set_status(404);
  res.set_body({});
}

}  // namespace

void http_router_v1(web::server* app, std::shared_ptr<korvex::mt5_manager> manager, std::shared_ptr<read_pool> reads,
                    std::shared_ptr<idempotency_store> keys, std::shared_ptr<const audit_trail> audit) {
  using web::method;
  // A preflight carries no token; answered before authentication, it lets a
  // browser go on to send the real request with its token.
  app->settings().cors.answer_preflight = true;

  if (!keys) keys = std::make_shared<memory_idempotency_store>(idempotency_times{}, memory_idempotency_store::bounds{});
  const trading_handlers trading = make_trading_handlers(manager, std::move(keys), {}, std::move(audit));
  if (!reads) reads = std::make_shared<read_pool>(read_pool::bounds{});
  const heavy_read_handlers heavy = make_heavy_read_handlers(manager, reads);
  using korvex::mt5_manager;
  app->route(method::get, "/v1/symbols", symbol_list(std::make_shared<symbol_lists>(manager)));
  app->route(method::get, "/v1/symbols/<string>/spec", symbol_spec(manager));
  app->route(method::get, "/v1/ticks/snapshot", ticks_snapshot(manager));
  app->route(method::get, "/v1/orders", account_query(manager, &mt5_manager::get_orders, korvex::order_array_json));
  app->route(method::get, "/v1/orders/<int>", ticket_query(manager, &mt5_manager::get_order, korvex::order_json));
  app->route(method::del, "/v1/orders/<int>", trading.cancel_order);
  app->route(method::post, "/v1/orders/limit", trading.place_limit);
  app->route(method::patch, "/v1/orders/limit/<int>/parameters", trading.modify_order);
  app->route(method::post, "/v1/orders/stop", trading.place_stop);
  app->route(method::patch, "/v1/orders/stop/<int>/parameters", trading.modify_order);
  app->route(method::post, "/v1/orders/market", trading.place_market);
  app->route(method::get, "/v1/orders/history", heavy.orders_history);
  app->route(method::get, "/v1/positions",
             account_query(manager, &mt5_manager::lend_positions, korvex::append_position_array_text));
  app->route(method::get, "/v1/positions/<int>",
             ticket_query(manager, &mt5_manager::get_position, korvex::append_position_text));
  app->route(method::del, "/v1/positions/<int>", trading.close_position);
  app->route(method::patch, "/v1/positions/<int>/parameters", trading.modify_position);
  app->route(method::get, "/v1/account",
             account_query(manager, &mt5_manager::get_account, korvex::append_account_text));
  app->route(method::get, "/v1/deals/history", heavy.deals_history);
  app->route(method::get, "/v1/candles/<string>/history", heavy.candles);
  app->route(method::get, "/v1/ping", ping());
  app->catch_all(not_found);
}

}  // namespace api
