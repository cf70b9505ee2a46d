/*
 * Writes the per-login rate-limit fields and the 429 answer. answer_limited puts the policy and
 * what is left in the bucket on every answer, and for a refused request adds a 429 whose
 * Retry-After is rounded the same way.
 */
#include "http/rate_limits.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

namespace api {

void answer_rate_limited(web::response& res, web::rate_limiter::clock::duration retry_after, int status) {
  res.set_status(status);
  res.set_header("Retry-After", std::to_string(web::retry_after_seconds(retry_after)));
  res.set_header("Content-Type", "application/json");
  res.set_body(rate_limited_body);
}

std::string login_limits::policy_field(const char* name, web::rate_limit limit) {
  const double burst = std::max(1.0, std::ceil(limit.burst));
  // Example: burst 10 at 4 per second gives q=10;w=3, since 10 / 4 = 2.5 rounds up to 3. A
  // disabled limit writes w=0.
  const double window = limit.enabled() ? std::max(1.0, std::ceil(burst / limit.per_second)) : 0.0;
  return fmt::format("\"{}\";q={};w={}", name, burst, window);
}

void add_rate_limit_fields(web::response& res, const std::string& policy, const web::bucket_view& view) {
  // The policy's name, the first of the value, is the same in both fields.
  const std::string_view name = std::string_view(policy).substr(0, policy.find(';'));
  res.set_header("RateLimit-Policy", policy);
  res.set_header("RateLimit", fmt::format("{};r={};t={}", name, view.remaining, web::retry_after_seconds(view.reset)));
}

bool answer_limited(web::response& res, const std::string& policy,
                    const korvex::limits::login_limiter::decision& made) {
  add_rate_limit_fields(res, policy, made.view);
  if (!made.admitted) answer_rate_limited(res, made.retry_after);
  return made.admitted;
}

}  // namespace api
