#include "http/json_response.h"

namespace api {

json::json(const nlohmann::json& document) : text_(document.dump()) {}

void json::write_to(web::response& res, int status) const& {
  res.set_status(status);
  res.set_header("Content-Type", content_type_);
  res.set_body(text_);
}

void json::write_to(web::response& res, int status) && {
  res.set_status(status);
  res.set_header("Content-Type", content_type_);
  res.set_body(std::move(text_));
}

void answer_json_text(web::response& res, std::string text) {
  res.set_status(200);
  res.set_header("Content-Type", "application/json");
  res.set_body(std::move(text));
}

}  // namespace api
