#include "web/cors.h"

namespace web {
namespace {

void add_if_absent(response& res, std::string_view name, std::string_view value) {
  if (!res.has_header(name)) res.set_header(name, value);
}

// Under the Fetch standard "*" never covers "Authorization", which every
// route needs, so a preflight is told exactly which headers may come.
std::string preflight_allowed_headers(const request& req) {
  std::string asked = req.header("Access-Control-Request-Headers");
  return asked.empty() ? "Authorization, Content-Type" : asked;
}

}  // namespace

std::array<detail::default_field, 3> cors_fields(const cors_settings& cors) {
  return {{{"Access-Control-Allow-Origin", cors.origin},
           {"Access-Control-Allow-Methods", "*"},
           {"Access-Control-Allow-Headers", "*"}}};
}

void add_preflight_cors_headers(const cors_settings& cors, response& res, const request& preflight) {
  add_if_absent(res, "Access-Control-Allow-Origin", cors.origin);
  add_if_absent(res, "Access-Control-Allow-Methods", "*");
  add_if_absent(res, "Access-Control-Allow-Headers", preflight_allowed_headers(preflight));
}

bool is_cors_preflight(const request& req) {
  return req.method() == method::options && req.method_known() && req.has_header("Origin") &&
         req.has_header("Access-Control-Request-Method");
}

}  // namespace web
