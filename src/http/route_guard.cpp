#include "http/route_guard.h"

#include <spdlog/spdlog.h>

#include "http/json_response.h"
#include "json/messages.h"

namespace api {

void answer_gateway_error(const web::request& req, web::response& res, const korvex::exception& e) {
  spdlog::error("req: {}, resp: {}", req.target(), e.what());
  try {
    json(korvex::error_body(e)).write_to(res, 400);
  } catch (const std::exception& failure) {
    // A message that is not UTF-8 cannot be written as JSON.
    answer_internal_error(res, failure);
  }
}

void answer_internal_error(web::response& res, const std::exception& e) {
  spdlog::error("{}", e.what());
  res.set_status(500);
  res.headers().erase(boost::beast::http::field::content_type);
  res.set_body({});
}

web::handler guarded_route(std::function<void(web::request&, web::response&)> steps) {
  return [steps = std::move(steps)](web::request& req, web::response& res) {
    guarded(req, res, [&] { steps(req, res); });
  };
}

web::handler json_route(std::function<nlohmann::json(web::request&)> document) {
  return guarded_route([document = std::move(document)](web::request& req, web::response& res) {
    json(document(req)).write_to(res);
  });
}

}  // namespace api
