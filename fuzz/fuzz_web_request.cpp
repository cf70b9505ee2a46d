// The web layer's request handling on raw bytes from the socket: Beast's
// request parser with the server's limits, then, for each request it
// completes, what a connection does with it: the request as handlers see it,
// its path and query accessors, the CORS preflight, the authentication
// middleware, routing over route shapes like the service's, handlers that
// read parameters under the route error rule, and the response as it would
// be written. The seeds carry a token valid under the harness's key, so
// mutations reach the routes.

#include <sstream>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>

#include "fuzz_support.h"
#include "http/body_fields.h"
#include "http/http_context.h"
#include "http/query_params.h"
#include "http/route_guard.h"
#include "web/server_core.h"

namespace {

namespace http = boost::beast::http;

// Route handlers that read what the service's routes read.
void add_routes(web::detail::server_core& core) {
  auto reads_symbols = api::guarded_route([](web::request& req, web::response& res) {
    res.set_body(std::to_string(api::parse_symbols_param(req).size()));
  });
  auto reads_window = api::guarded_route([](web::request& req, web::response&) { api::parse_history_window(req); });
  auto reads_range = api::guarded_route([](web::request& req, web::response&) { api::parse_time_range(req); });
  auto reads_ticket = api::guarded_route([](web::request& req, web::response& res) {
    res.set_body(std::to_string(req.int_param(0)) + std::to_string(api::login_of(req)));
  });
  auto reads_name =
      api::guarded_route([](web::request& req, web::response& res) { res.set_body(req.string_param(0)); });
  auto reads_body = api::guarded_route([](web::request& req, web::response&) {
    const nlohmann::json body = api::parse_body(req.body());
    api::string_field(body, "symbol");
    api::number_field(body, "volume");
  });
  core.routes.add(web::method::get, "/v1/ping", [](web::request&, web::response& res) { res.set_status(204); });
  core.routes.add(web::method::get, "/v1/ticks/snapshot", reads_symbols);
  core.routes.add(web::method::get, "/v1/history/deals", reads_window);
  core.routes.add(web::method::get, "/v1/candles/<string>", reads_range);
  core.routes.add(web::method::get, "/v1/symbols/<string>", reads_name);
  core.routes.add(web::method::del, "/v1/orders/<int>", reads_ticket);
  core.routes.add(web::method::put, "/v1/positions/<int>", reads_ticket);
  core.routes.add(web::method::post, "/v1/orders/market", reads_body);
  core.routes.add(web::method::get, "/static/<path>", reads_name);
  core.catch_all = [](web::request&, web::response& res) { res.set_status(404); };
}

web::detail::server_core& core() {
  static web::detail::server_core* instance = [] {
    auto* c = new web::detail::server_core();
    c->settings.cors.answer_preflight = true;
    c->context_middleware =
        std::make_shared<api::http_context>(std::string(fuzz::token_issuer), std::string(fuzz::token_key));
    add_routes(*c);
    return c;
  }();
  return *instance;
}

// What the connection makes of one parsed message, short of the socket.
void handle(http::request<http::string_body> msg) {
  const auto method = web::method_from_name(msg.method_string());
  if (!method) {
    return;
  }
  std::string target(msg.target());
  std::string body = std::move(msg.body());
  web::request req(*method, std::move(target), static_cast<http::fields&&>(std::move(msg.base())), std::move(body));
  req.path();
  req.query_string();
  req.query_values("symbol");
  req.query_value("from");
  std::vector<std::string> segments;
  web::decode_path_segments(req.target(), segments);

  web::response res;
  bool middleware_ran = false;
  try {
    middleware_ran = core().handle(req, res);
  } catch (const std::exception&) {
    res = web::response(500);
  }
  core().finish(&req, res, middleware_ran);

  http::response<http::string_body> out;
  out.version(11);
  out.result(static_cast<unsigned>(res.status()));
  for (const auto& field : res.headers()) out.set(field.name_string(), field.value());
  out.content_length(res.body().size());
  out.body() = std::move(res.body());
  std::ostringstream written;
  written << out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  core();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const web::server_settings limits;
  boost::asio::const_buffer rest(data, size);
  // Several requests may follow one another on a kept-alive connection.
  while (rest.size() > 0) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(limits.header_limit);
    parser.body_limit(limits.body_limit);
    parser.eager(true);
    boost::beast::error_code ec;
    while (!parser.is_done()) {
      const std::size_t used = parser.put(rest, ec);
      rest += used;
      if (ec || used == 0) {
        break;
      }
    }
    if (!parser.is_done()) {
      return 0;
    }
    handle(parser.release());
  }
  return 0;
}
