#include "web/cors.h"

namespace web {
namespace {

void add_if_absent(response& res, std::string_view name, std::string_view value)
{
    if (!res.has_header(name)) res.set_header(name, value);
}

} // namespace

void add_cors_headers(const cors_settings& cors, response& res)
{
    add_if_absent(res, "Access-Control-Allow-Origin", cors.origin);
    add_if_absent(res, "Access-Control-Allow-Methods", "*");
    add_if_absent(res, "Access-Control-Allow-Headers", "*");
}

bool is_cors_preflight(const request& req)
{
    return req.method() == method::options && req.has_header("Origin") &&
           req.has_header("Access-Control-Request-Method");
}

} // namespace web
