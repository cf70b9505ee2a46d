#include "http/rate_limits.h"

#include <cstring>
#include <string>
#include <string_view>

namespace api {

bool take_for_login(web::rate_limiter& limiter, std::uint64_t login, web::rate_limiter::clock::duration& retry_after) {
  // The login's eight bytes are the key: no text to build per request.
  char key[sizeof login];
  std::memcpy(key, &login, sizeof login);
  return limiter.try_take(std::string_view(key, sizeof key), retry_after);
}

void answer_rate_limited(web::response& res, web::rate_limiter::clock::duration retry_after, int status) {
  res.set_status(status);
  res.set_header("Retry-After", std::to_string(web::retry_after_seconds(retry_after)));
  res.set_header("Content-Type", "application/json");
  res.set_body(rate_limited_body);
}

}  // namespace api
