#pragma once

#include "web/request.h"
#include "web/response.h"
#include "web/response_head.h"
#include "web/settings.h"

#include <array>

namespace web {

// The allow-origin, allow-methods ("*") and allow-headers ("*") headers that
// every answer carries unless it set its own. They are written with the
// answer's head rather than stored in each response, so an ordinary answer
// costs no header of its own for them.
std::array<detail::default_field, 3> cors_fields(const cors_settings& cors);

// On the answer to a preflight, adds the same headers to the response, each
// only when it lacks it; allow-headers then repeats the request's
// "Access-Control-Request-Headers", or "Authorization, Content-Type" when the
// request names none.
void add_preflight_cors_headers(const cors_settings& cors, response& res, const request& preflight);

// An OPTIONS request that carries both "Origin" and
// "Access-Control-Request-Method".
bool is_cors_preflight(const request& req);

}  // namespace web
