/*
 * Runs the request path that every connection of one server shares. add_route pairs each router
 * entry with a route_info in route_table. handle answers CORS preflights, runs the middleware's
 * before step and then route, which decodes the path and answers 400, 405 or 404 or calls the
 * matched handler. finish must follow with handle's return value so the after step runs only when
 * before did. observe reports each answer to the observer, and admit applies the per-address rate
 * limit.
 */
#include "web/server_core.h"

#include "web/cors.h"
#include "web/log.h"

namespace web::detail {

void server_core::add_route(web::method m, std::string pattern, handler h) {
  // The entry is added first so the wrapper can capture a reference to it; a deque keeps that
  // address through later emplace_back calls. The index is the size before insertion, so the third
  // route gets 2.
  const route_info& info = route_table.emplace_back(route_info{m, pattern, route_table.size()});
  try {
    // The wrapper tags the request with its route before the user handler runs.
    routes.add(m, pattern, [&info, h = std::move(h)](request& req, response& res) {
      req.set_route(&info);
      h(req, res);
    });
  } catch (...) {
    // A duplicate or malformed pattern throws; removing the last entry keeps route_table and the
    // router in step.
    route_table.pop_back();
    throw;
  }
}

bool server_core::handle(request& req, response& res) const {
  if (settings.cors.answer_preflight && is_cors_preflight(req)) {
    res.set_status(204);
    // Returning false makes finish skip the middleware's after step for a preflight.
    return false;
  }
  bool middleware_ran = false;
  if (context_middleware) {
    context_middleware->before(req, res);
    middleware_ran = true;
    // When before ends the response, routing is skipped but true is still returned, so the after
    // step runs.
    if (res.ended()) return middleware_ran;
  }
  route(req, res);
  return middleware_ran;
}

void server_core::route(request& req, response& res) const {
  // Kept per thread between requests: routing allocates nothing once
  // the longest path seen has been split.
  thread_local std::vector<std::string> segments;
  if (!decode_path_segments(req.path(), segments)) {
    res.set_status(400);
    return;
  }
  // Path decoding comes first, so a bad escape answers 400 even for an unknown method.
  if (!req.method_known()) {
    answer_unknown_method(segments, res);
    return;
  }
  std::vector<request::route_param> params;
  if (const handler* h = routes.match(req.method(), segments, params)) {
    req.set_params(std::move(params));
    (*h)(req, res);
  } else if (catch_all) {
    catch_all(req, res);
  } else {
    res.set_status(404);
  }
}

void server_core::answer_unknown_method(const std::vector<std::string>& segments, response& res) const {
  // Without a route for the path, every known method reaches the catch-all.
  auto methods = routes.methods_for(segments);
  // Example: routes for GET and POST on the path give "Allow: GET, POST".
  if (methods.empty()) methods.assign(all_methods().begin(), all_methods().end());
  std::string allow;
  for (method m : methods) allow.append(allow.empty() ? "" : ", ").append(method_name(m));
  res.set_status(405);
  res.set_header("Allow", allow);
}

void server_core::finish(request* req, response& res, bool middleware_ran) const {
  // req is null when the request could not be read, and then neither step applies. Exceptions from
  // after are logged, not passed on.
  if (req && middleware_ran) {
    try {
      context_middleware->after(*req, res);
    } catch (const std::exception& e) {
      log(log_level::error, e.what());
    }
  }
  if (req && is_cors_preflight(*req)) add_preflight_cors_headers(settings.cors, res, *req);
}

void server_core::observe(const request* req, unsigned status, std::chrono::steady_clock::time_point started) const {
  if (!observer) return;
  request_record record;
  if (req) {
    // A method the layer does not know reads as GET; the record says so.
    if (req->method_known()) record.method = req->method();
    record.route = req->route();
  }
  record.status = status;
  record.elapsed = std::chrono::steady_clock::now() - started;
  try {
    observer(record);
  } catch (const std::exception& e) {
    log(log_level::error, e.what());
  }
}

const websocket_callbacks* server_core::find_websocket(std::string_view path) const {
  auto it = websockets.find(path);
  return it == websockets.end() ? nullptr : &it->second;
}

std::optional<response> server_core::admit(std::string_view address) const {
  rate_limiter::clock::duration wait{};
  // Without a limiter every address is admitted. Otherwise try_take reports the wait through its
  // argument, and that wait becomes Retry-After.
  if (!address_limiter || address_limiter->try_take(address, wait)) return std::nullopt;
  response refusal(429, settings.rate_limited_body);
  refusal.set_header("Retry-After", std::to_string(retry_after_seconds(wait)));
  if (!settings.rate_limited_body.empty()) refusal.set_header("Content-Type", "application/json");
  return refusal;
}

}  // namespace web::detail
