#include "http/route_guard.h"

#include <spdlog/spdlog.h>

#include "http/json_response.h"
#include "json/messages.h"
#include "web/log_guard.h"

namespace api {

void answer_gateway_error(const web::request& req, web::response& res, const korvex::exception& e) {
  // The target and the message may carry what the client sent; both are cut
  // short so that one request cannot write a huge line.
  spdlog::error("req: {}, resp: {}", web::log_excerpt(req.target()), web::log_excerpt(e.what()));
  try {
    json(korvex::error_body(e)).write_to(res, 400);
  } catch (const std::exception& failure) {
    // A message that is not UTF-8 cannot be written as JSON.
    answer_internal_error(res, failure);
  }
}

void answer_internal_error(web::response& res, const std::exception& e) {
  // A JSON parse error quotes the body it stopped in.
  spdlog::error("{}", web::log_excerpt(e.what()));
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
  return guarded_route(
      [document = std::move(document)](web::request& req, web::response& res) { json(document(req)).write_to(res); });
}

web::handler json_text_route(std::function<void(web::request&, std::string& out)> write) {
  return guarded_route([write = std::move(write)](web::request& req, web::response& res) {
    res.body().clear();
    write(req, res.body());
    answer_json_written(res);
  });
}

}  // namespace api
