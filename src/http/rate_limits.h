#pragma once
// The per-login limits of the HTTP and WebSocket interfaces: one bucket of
// trades and one of reads per login, so one login's flood is refused before
// it costs the others anything.

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "limits/login_limiter.h"
#include "web/rate_limiter.h"
#include "web/response.h"

namespace api {

struct login_limits {
  // Without shared buckets the limits are this gateway's own.
  login_limits(web::rate_limit trade_limit, web::rate_limit read_limit,
               std::shared_ptr<korvex::limits::shared_buckets> shared_trades = nullptr,
               std::shared_ptr<korvex::limits::shared_buckets> shared_reads = nullptr)
      : trades(trade_limit, std::move(shared_trades)),
        reads(read_limit, std::move(shared_reads)),
        trades_policy(policy_field("trades", trade_limit)),
        reads_policy(policy_field("reads", read_limit)) {}

  // A bucket of `limit.burst` requests that fills up again in burst / rate
  // seconds, as the "RateLimit-Policy" field writes it: "name";q=..;w=...
  static std::string policy_field(const char* name, web::rate_limit limit);

  korvex::limits::login_limiter trades;
  korvex::limits::login_limiter reads;
  const std::string trades_policy;
  const std::string reads_policy;
};

// The body of every 429: the service's error shape with the trade server's
// own code for the condition.
inline constexpr const char* rate_limited_body = R"({"code":10024,"error":"Too many requests"})";

// 429 (or another status that asks to come back later, such as 503) with
// "Retry-After" in whole seconds and the error body.
void answer_rate_limited(web::response& res, web::rate_limiter::clock::duration retry_after, int status = 429);

// "RateLimit-Policy" with `policy` and "RateLimit" with what `view` says:
// the requests left (r) and the seconds until the bucket is full again, or,
// with none left, until the next request is let through (t, whole seconds
// rounded up as Retry-After is, so that a 429 gives both the same value).
void add_rate_limit_fields(web::response& res, const std::string& policy, const web::bucket_view& view);

// Puts the limiter's decision on the answer to come, whichever way it comes
// (a route's answer keeps the fields), so that a client paces itself before
// a 429: the fields, and when refused the 429 itself. True when admitted.
bool answer_limited(web::response& res, const std::string& policy, const korvex::limits::login_limiter::decision& made);

}  // namespace api
