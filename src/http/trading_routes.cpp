// The eight trading routes. A trade waits for the trade server, so each
// route reads and checks its inputs on the I/O thread, then defers its
// answer and runs the trade operation on a pool of blocking threads; the
// I/O threads stay free for every other request meanwhile.

#include "http/trading_routes.h"

#include "http/blocking_pool.h"
#include "http/body_fields.h"
#include "http/http_context.h"
#include "http/json_response.h"
#include "http/route_guard.h"
#include "json/entity_json.h"
#include "metrics/gateway_metrics.h"
#include "mt5/errors.h"
#include "mt5/order_kind.h"

#include <functional>
#include <string>
#include <utility>

namespace api {
namespace {

using manager_ptr = std::shared_ptr<korvex::mt5_manager>;
using pool_ptr = std::shared_ptr<blocking_pool>;
using korvex::order_kind;

// Enough threads for every trade that waits at once in normal trading; more
// trades wait in the queue, and beyond it they are refused.
constexpr std::size_t trade_threads = 64;
constexpr std::size_t queued_trades = 1024;
constexpr MTAPIRES server_shutdown = 15;
constexpr MTAPIRES too_many_requests = 10024;

// The part of a trade route that blocks: calls the operation and fills the
// answer.
using trade_step = std::function<void(web::response&)>;
// Reads the request's inputs and gives the step that acts on them; throws
// what the error rule answers at once.
using trade_reader = std::function<trade_step(web::request&)>;

// Completes a deferred answer with what `steps` write, under the error rule.
void answer_deferred(const web::request& req, const web::responder& responder, const trade_step& steps) {
  web::response answer;
  guarded(req, answer, [&] { steps(answer); });
  responder.complete(std::move(answer));
}

trade_step refusal(MTAPIRES code) {
  return [code](web::response&) -> void { throw korvex::exception(code); };
}

web::handler trade_route(pool_ptr pool, trade_reader read) {
  return [pool = std::move(pool), read = std::move(read)](web::request& req, web::response& res) {
    guarded(req, res, [&] {
      trade_step step = read(req);
      const web::responder responder = res.defer();
      // The request is copied for the log line of an error answer.
      blocking_pool::job job = [req, responder, step](bool cancelled) {
        korvex::metrics::trades().queued.add(-1);
        answer_deferred(req, responder, cancelled ? refusal(server_shutdown) : step);
      };
      korvex::metrics::trades().queued.add(1);
      if (!pool->post(job)) {
        korvex::metrics::trades().queued.add(-1);
        korvex::metrics::trades().refused.add();
        answer_deferred(req, responder, refusal(too_many_requests));
      }
    });
  };
}

// The account and the path's ticket of a route that acts on one order or
// position.
struct ticket_target {
  std::uint64_t login;
  std::uint64_t ticket;
};

ticket_target target_of(web::request& req) {
  return {login_of(req), static_cast<std::uint64_t>(req.int_param(0))};
}

// "stopLoss" then "takeProfit" of a body.
struct stop_levels {
  double stop_loss;
  double take_profit;
};

stop_levels stops_of(const nlohmann::json& body) {
  const double stop_loss = number_field(body, "stopLoss");
  return {stop_loss, number_field(body, "takeProfit")};
}

void answer_ticket(web::response& res, std::uint64_t ticket) { json(korvex::trade_result_json(ticket)).write_to(res); }

void answer_no_content(web::response& res) { res.set_status(204); }

// "buy" or "sell", exactly as written, picks the route's kind.
order_kind kind_of(const std::string& type, order_kind buy, order_kind sell) {
  if (type == "buy") return buy;
  if (type == "sell") return sell;
  throw korvex::exception(MT_RET_REQUEST_INVALID_ORDER, "type must be buy or sell");
}

// Market orders take no price; stop and limit orders read "price" last.
trade_reader place_order(manager_ptr manager, order_kind buy, order_kind sell, bool priced) {
  return [manager, buy, sell, priced](web::request& req) -> trade_step {
    const std::uint64_t login = login_of(req);
    const auto body = parse_body(req.body());
    const std::string symbol = string_field(body, "symbol");
    const double volume = number_field(body, "volume");
    const std::string type = string_field(body, "type");
    const stop_levels stops = stops_of(body);
    const double price = priced ? number_field(body, "price") : 0.0;
    const order_kind kind = kind_of(type, buy, sell);
    return [=](web::response& res) {
      answer_ticket(res, manager->place_order(login, symbol, volume, kind, stops.stop_loss, stops.take_profit, price));
    };
  };
}

// The limit and stop paths alike: the kind word of the path is not the
// order's, and the order's own type decides.
trade_reader modify_order(manager_ptr manager) {
  return [manager](web::request& req) -> trade_step {
    const ticket_target target = target_of(req);
    const auto body = parse_body(req.body());
    const stop_levels stops = stops_of(body);
    const double price = number_field(body, "price");
    return [=](web::response& res) {
      manager->modify_order(target.login, target.ticket, stops.stop_loss, stops.take_profit, price);
      answer_no_content(res);
    };
  };
}

trade_reader modify_position(manager_ptr manager) {
  return [manager](web::request& req) -> trade_step {
    const ticket_target target = target_of(req);
    const stop_levels stops = stops_of(parse_body(req.body()));
    return [=](web::response& res) {
      manager->modify_position(target.login, target.ticket, stops.stop_loss, stops.take_profit);
      answer_no_content(res);
    };
  };
}

// Neither route reads a body.
trade_reader cancel_order(manager_ptr manager) {
  return [manager](web::request& req) -> trade_step {
    const ticket_target target = target_of(req);
    return [=](web::response& res) {
      manager->cancel_order(target.login, target.ticket);
      answer_no_content(res);
    };
  };
}

trade_reader close_position(manager_ptr manager) {
  return [manager](web::request& req) -> trade_step {
    const ticket_target target = target_of(req);
    return [=](web::response& res) { answer_ticket(res, manager->close_position(target.login, target.ticket)); };
  };
}

}  // namespace

trading_handlers make_trading_handlers(const std::shared_ptr<korvex::mt5_manager>& manager) {
  // One pool for all trading routes; it goes with the last of them, which
  // lets running trades finish and answers queued ones.
  const auto pool = std::make_shared<blocking_pool>(trade_threads, queued_trades);
  return {
      trade_route(pool, cancel_order(manager)),
      trade_route(pool, place_order(manager, order_kind::limit_buy, order_kind::limit_sell, true)),
      trade_route(pool, modify_order(manager)),
      trade_route(pool, place_order(manager, order_kind::stop_buy, order_kind::stop_sell, true)),
      trade_route(pool, place_order(manager, order_kind::market_buy, order_kind::market_sell, false)),
      trade_route(pool, close_position(manager)),
      trade_route(pool, modify_position(manager)),
  };
}

}  // namespace api
