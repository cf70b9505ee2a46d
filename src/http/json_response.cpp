/*
 * Fills web responses with JSON: each writer sets the status, the JSON content type and a body
 * through one helper, which either copies the serialised text or moves it.
 */
#include "http/json_response.h"

namespace api {
namespace {

void answer(web::response& res, int status, std::string body) {
  res.set_status(status);
  res.set_header("Content-Type", json_content_type);
  res.set_body(std::move(body));
}

}  // namespace

json::json(const nlohmann::json& document) : text_(document.dump()) {}

void json::write_to(web::response& res, int status) const& { answer(res, status, text_); }

void json::write_to(web::response& res, int status) && { answer(res, status, std::move(text_)); }

void answer_json_text(web::response& res, std::string text) { answer(res, 200, std::move(text)); }

// Leaves the body as it is, because the route's writer has already put the JSON text there.
void answer_json_written(web::response& res) {
  res.set_status(200);
  res.set_header("Content-Type", json_content_type);
}

}  // namespace api
