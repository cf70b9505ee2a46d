#include "http/rate_limits.h"

#include <string>

namespace api {

void answer_rate_limited(web::response& res, web::rate_limiter::clock::duration retry_after, int status) {
  res.set_status(status);
  res.set_header("Retry-After", std::to_string(web::retry_after_seconds(retry_after)));
  res.set_header("Content-Type", "application/json");
  res.set_body(rate_limited_body);
}

}  // namespace api
