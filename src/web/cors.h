#pragma once

#include "web/request.h"
#include "web/response.h"
#include "web/settings.h"

namespace web {

// Adds the allow-origin, allow-methods and allow-headers headers, each only
// when the response lacks it.
void add_cors_headers(const cors_settings& cors, response& res);

// An OPTIONS request that carries both "Origin" and
// "Access-Control-Request-Method".
bool is_cors_preflight(const request& req);

} // namespace web
