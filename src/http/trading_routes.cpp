// The eight trading routes. A trade waits for the trade server, but no
// thread waits with it: each route reads and checks its inputs and builds
// the dealer request on the I/O thread (the reads it needs are quick calls
// into the library), defers its answer and sends the request; the verdict,
// its time-out or the end of the session completes the answer from
// whichever thread brings it. Trades in flight are bounded in total and per
// account; beyond either bound a trade is refused at once and sends nothing.
// A trade with an "Idempotency-Key" claims the key first and keeps its
// answer under it, so that a repeat gets the same answer instead of trading
// again (claim_answers.h says what a repeat gets meanwhile). With an audit
// trail, every answer of these routes leaves its line first.

#include "http/trading_routes.h"

#include "http/audit_trail.h"
#include "http/body_fields.h"
#include "http/http_context.h"
#include "http/json_response.h"
#include "http/route_guard.h"
#include "http/trade_slots.h"
#include "idempotency/claim_answers.h"
#include "json/entity_json.h"
#include "json/messages.h"
#include "mt5/errors.h"
#include "mt5/order_kind.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace api {
namespace {

using manager_ptr = std::shared_ptr<korvex::mt5_manager>;
using slots_ptr = std::shared_ptr<trade_slots>;
using store_ptr = std::shared_ptr<idempotency_store>;
using korvex::order_kind;

constexpr MTAPIRES too_many_requests = 10024;
// The verdict of a request that was sent when the session stopped.
constexpr MTAPIRES server_shutdown = 15;

// Reads the request's inputs and builds the checked dealer request; throws
// what the error rule answers.
using request_builder = std::function<std::shared_ptr<IMTRequest>(const korvex::mt5_manager&, web::request&)>;
// Fills the answer of a request that the trade server has done.
using success_answer = void (*)(web::response&, std::uint64_t ticket);

// What every trade of one route shares.
struct route_parts {
  manager_ptr manager;
  slots_ptr slots;
  store_ptr store;
  request_builder build;
  success_answer on_success;
  // Null without an audit trail.
  std::shared_ptr<const audit_trail> audit;
};

// A trade's deferred answer, which writes the trade's audit line (when
// there is one) before the client can hear it.
class audited_responder {
 public:
  audited_responder(web::responder responder, std::shared_ptr<audit_entry> entry)
      : responder_(std::move(responder)), entry_(std::move(entry)) {}

  void note_verdict(MTAPIRES code, std::uint64_t ticket) const {
    if (entry_) entry_->note_verdict(code, ticket);
  }
  void complete(web::response answer) const {
    if (entry_) entry_->finish(answer);
    responder_.complete(std::move(answer));
  }

 private:
  web::responder responder_;
  std::shared_ptr<audit_entry> entry_;
};

// What a trade keeps while it waits: a copy of the request with only its
// target (for the log line of an error answer), the deferred answer and
// the slot.
struct waiting_trade {
  web::request target;
  audited_responder responder;
  trade_slots::slot slot;
  success_answer on_success;
  store_ptr store;
  // The claim of the request's idempotency key, when it carried one.
  std::optional<idempotency_claim> claim;
};

web::response verdict_answer(const waiting_trade& trade, MTAPIRES code, std::uint64_t ticket) {
  web::response answer;
  guarded_fully(trade.target, answer, "trade", [&] {
    if (!korvex::is_success_code(code)) throw korvex::exception(code);
    trade.on_success(answer, ticket);
  });
  return answer;
}

void answer_verdict(waiting_trade& trade, MTAPIRES code, std::uint64_t ticket) {
  trade.responder.note_verdict(code, ticket);
  web::response answer = verdict_answer(trade, code, ticket);
  // Free before the client hears, so that its next trade finds the slot.
  trade.slot.reset();
  // A shutdown is no outcome: the trade server may carry the request out,
  // and this gateway will not hear of it. The key is left running, then
  // unknown, then lost, like that of a gateway that died.
  if (!trade.claim || code == server_shutdown) return trade.responder.complete(std::move(answer));
  // Kept before the client hears, so that a retry through any gateway finds
  // it. A time-out is no outcome: the trade server may still carry the
  // request out, and then its late verdict replaces the kept answer.
  kept_answer kept = to_kept(answer);
  trade.store->settle(*trade.claim, std::move(kept), code == MT_RET_REQUEST_TIMEOUT,
                      [responder = trade.responder, answer = std::move(answer)] { responder.complete(answer); });
}

// Takes a slot, builds the dealer request and sends it; a trade refused on
// the way is answered at once and gives its key up, as nothing reached the
// trade server.
void send_trade(const route_parts& parts, web::request& req, const audited_responder& responder,
                std::optional<idempotency_claim> claim) {
  web::response refusal;
  const bool sent = guarded_fully(req, refusal, "trade", [&] {
    trade_slots::slot slot = trade_slots::take(parts.slots, login_of(req));
    if (!slot) throw korvex::exception(too_many_requests);
    const auto request = parts.build(*parts.manager, req);
    auto trade = std::make_shared<waiting_trade>(
        waiting_trade{target_only(req), responder, std::move(slot), parts.on_success, parts.store, claim});
    // Only a kept answer has use for a late verdict: an unkeyed trade
    // leaves no entry behind that could crowd out keyed ones.
    korvex::dealer_requests::verdict_handler late;
    if (claim)
      late = [trade](MTAPIRES code, std::uint64_t ticket) {
        trade->store->settle(*trade->claim, to_kept(verdict_answer(*trade, code, ticket)), false, {});
      };
    parts.manager->send_request(
        request, [trade](MTAPIRES code, std::uint64_t ticket) { answer_verdict(*trade, code, ticket); },
        std::move(late));
  });
  if (sent) return;
  if (!claim) return responder.complete(std::move(refusal));
  parts.store->release(*claim, [responder, refusal = std::move(refusal)] { responder.complete(refusal); });
}

// A keyed trade runs once its key is claimed; any other outcome of the claim
// is answered without trading.
void claim_and_send(const route_parts& parts, web::request& req, const audited_responder& responder) {
  const std::string key = req.header(idempotency_header);
  if (!valid_idempotency_key(key)) {
    web::response refusal;
    answer_key_error(refusal, 400, "Idempotency-Key must be 1 to 64 printable ASCII characters");
    return responder.complete(std::move(refusal));
  }
  // The claim may be answered after the handler has returned, when the
  // server no longer holds the request for it.
  auto kept_request = std::make_shared<web::request>(req);
  parts.store->claim(login_of(req), key, request_fingerprint(web::method_name(req.method()), req.path(), req.body()),
                     [parts, kept_request, responder](claim_outcome outcome) {
                       if (outcome.what != claim_outcome::kind::first) {
                         return responder.complete(claim_answer(outcome));
                       }
                       send_trade(parts, *kept_request, responder, std::move(outcome.claim));
                     });
}

web::handler trade_route(route_parts parts) {
  return [parts = std::move(parts)](web::request& req, web::response& res) {
    const audited_responder responder(res.defer(), parts.audit ? parts.audit->begin(req, login_of(req)) : nullptr);
    if (req.has_header(idempotency_header)) return claim_and_send(parts, req, responder);
    send_trade(parts, req, responder, std::nullopt);
  };
}

// The account and the path's ticket of a route that acts on one order or
// position.
struct ticket_target {
  std::uint64_t login;
  std::uint64_t ticket;
};

ticket_target target_of(web::request& req) { return {login_of(req), static_cast<std::uint64_t>(req.int_param(0))}; }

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

// The ticket of a change or removal means nothing to the client.
void answer_no_content(web::response& res, std::uint64_t /*ticket*/) { res.set_status(204); }

// "buy" or "sell", exactly as written, picks the route's kind.
order_kind kind_of(const std::string& type, order_kind buy, order_kind sell) {
  if (type == "buy") return buy;
  if (type == "sell") return sell;
  throw korvex::exception(MT_RET_REQUEST_INVALID_ORDER, "type must be buy or sell");
}

// Market orders take no price; stop and limit orders read "price" last.
request_builder place_order(order_kind buy, order_kind sell, bool priced) {
  return [buy, sell, priced](const korvex::mt5_manager& manager, web::request& req) {
    const std::uint64_t login = login_of(req);
    const auto body = parse_body(req.body());
    const std::string symbol = string_field(body, "symbol");
    const double volume = number_field(body, "volume");
    const std::string type = string_field(body, "type");
    const stop_levels stops = stops_of(body);
    const double price = priced ? number_field(body, "price") : 0.0;
    const order_kind kind = kind_of(type, buy, sell);
    return manager.order_request(login, symbol, volume, kind, stops.stop_loss, stops.take_profit, price);
  };
}

// The limit and stop paths alike: the kind word of the path is not the
// order's, and the order's own type decides.
std::shared_ptr<IMTRequest> modify_order(const korvex::mt5_manager& manager, web::request& req) {
  const ticket_target target = target_of(req);
  const auto body = parse_body(req.body());
  const stop_levels stops = stops_of(body);
  const double price = number_field(body, "price");
  return manager.order_change_request(target.login, target.ticket, stops.stop_loss, stops.take_profit, price);
}

std::shared_ptr<IMTRequest> modify_position(const korvex::mt5_manager& manager, web::request& req) {
  const ticket_target target = target_of(req);
  const stop_levels stops = stops_of(parse_body(req.body()));
  return manager.position_change_request(target.login, target.ticket, stops.stop_loss, stops.take_profit);
}

// Neither route reads a body.
std::shared_ptr<IMTRequest> cancel_order(const korvex::mt5_manager& manager, web::request& req) {
  const ticket_target target = target_of(req);
  return manager.order_removal_request(target.login, target.ticket);
}

std::shared_ptr<IMTRequest> close_position(const korvex::mt5_manager& manager, web::request& req) {
  const ticket_target target = target_of(req);
  return manager.position_close_request(target.login, target.ticket);
}

}  // namespace

trading_handlers make_trading_handlers(const std::shared_ptr<korvex::mt5_manager>& manager,
                                       std::shared_ptr<idempotency_store> keys, trade_limits limits,
                                       std::shared_ptr<const audit_trail> audit) {
  // One bound for all trading routes; a waiting trade keeps it alive.
  const auto slots = std::make_shared<trade_slots>(limits.in_flight, limits.in_flight_per_login);
  const auto route = [&](request_builder build, success_answer on_success) {
    return trade_route({manager, slots, keys, std::move(build), on_success, audit});
  };
  return {
      route(cancel_order, answer_no_content),
      route(place_order(order_kind::limit_buy, order_kind::limit_sell, true), answer_ticket),
      route(modify_order, answer_no_content),
      route(place_order(order_kind::stop_buy, order_kind::stop_sell, true), answer_ticket),
      route(place_order(order_kind::market_buy, order_kind::market_sell, false), answer_ticket),
      route(close_position, answer_ticket),
      route(modify_position, answer_no_content),
  };
}

}  // namespace api
