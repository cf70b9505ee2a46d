#pragma once
// api::json: the answer of a JSON route, its text serialised once and compactly.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "web/response.h"

namespace api {

inline constexpr std::string_view json_content_type = "application/json";

class json {
 public:
  // Throws the JSON library's type error for text that is not UTF-8.
  explicit json(const nlohmann::json& document);

  std::string_view content_type() const { return json_content_type; }
  std::string text() const { return text_; }

  // Fills the response: the status, "Content-Type" and the text as the body
  // (moved there from a temporary, copied otherwise).
  void write_to(web::response& res, int status = 200) const&;
  void write_to(web::response& res, int status = 200) &&;

 private:
  std::string text_;
};

// 200 with "Content-Type" and `text`, JSON already written: for answers
// written as text rather than built as a document first.
void answer_json_text(web::response& res, std::string text);
// 200 with "Content-Type" and the JSON text already written into the body.
void answer_json_written(web::response& res);

}  // namespace api
