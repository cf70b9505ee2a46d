#include "http/body_fields.h"

namespace api {
namespace {

const nlohmann::json& field(const nlohmann::json& body, const char* name) {
  if (!body.is_object()) {
    // The const operator[] refuses every value but an object with the
    // library's type error ("cannot use operator[] with a string argument").
    return body[name];
  }
  return body.at(name);
}

}  // namespace

nlohmann::json parse_body(std::string_view body) { return nlohmann::json::parse(body); }

std::string string_field(const nlohmann::json& body, const char* name) { return field(body, name).get<std::string>(); }

double number_field(const nlohmann::json& body, const char* name) {
  const nlohmann::json& value = field(body, name);
  // get<double>() would also take a boolean as 0 or 1.
  if (!value.is_number()) {
    throw nlohmann::json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(),
                                             &value);
  }
  return value.get<double>();
}

}  // namespace api
