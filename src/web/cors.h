#pragma once

#include "web/request.h"
#include "web/response.h"
#include "web/settings.h"

namespace web {

// Adds the allow-origin, allow-methods and allow-headers headers, each only
// when the response lacks it. Allow-headers is "*", except on the answer to
// a preflight (req, when known): there it repeats the request's
// "Access-Control-Request-Headers", or "Authorization, Content-Type" when
// the request names none.
void add_cors_headers(const cors_settings& cors, response& res, const request* req);

// An OPTIONS request that carries both "Origin" and
// "Access-Control-Request-Method".
bool is_cors_preflight(const request& req);

}  // namespace web
