#include "limits/redis_buckets.h"

#include <cmath>
#include <utility>

namespace korvex::limits {
namespace {

// The bucket is one number, the time at which it would be full again (the
// same cell-rate algorithm as the gateway's own buckets), in microseconds of
// Redis's clock. It takes as many of the wanted tokens as it holds, in one
// step, and expires once it would be full: a full bucket and no key are the
// same. TIME is allowed before writes since Redis 5 replicates a script's
// effects, not the script. An empty bucket is full again a burst's time from
// now at the latest: a time written before Redis's clock stepped back (or
// by another node's clock) never locks a login out for longer.
const redis::script take_script(R"lua(
local clock = redis.call('TIME')
local now = tonumber(clock[1]) * 1000000 + tonumber(clock[2])
local interval = tonumber(ARGV[1])
local burst = tonumber(ARGV[2])
local wanted = tonumber(ARGV[3])
local full_at = math.max(tonumber(redis.call('GET', KEYS[1])) or 0, now)
full_at = math.min(full_at, now + burst * interval)
local room = math.floor((now - full_at) / interval) + burst
if room < 1 then
  return {0, math.ceil(full_at - (burst - 1) * interval - now), 0}
end
local granted = math.min(wanted, room)
full_at = full_at + granted * interval
redis.call('SET', KEYS[1], string.format('%.17g', full_at), 'PX', math.ceil((full_at - now) / 1000) + 1)
return {granted, 0, room - granted}
)lua");

// The script's answer {tokens, microseconds to wait, tokens left}; anything
// else (an error reply) counts as no answer.
std::optional<grant> read_grant(const std::optional<redis::reply>& answer) {
  if (!answer || answer->type != redis::reply::kind::array || answer->elements.size() != 3) return std::nullopt;
  for (const auto& element : answer->elements) {
    if (element.type != redis::reply::kind::integer) return std::nullopt;
  }
  return grant{answer->elements[0].integer, std::chrono::microseconds(answer->elements[1].integer),
               answer->elements[2].integer};
}

}  // namespace

redis_buckets::redis_buckets(std::shared_ptr<redis::client> client, std::string kind, web::rate_limit limit)
    : client_(std::move(client)),
      prefix_("korvex:rate:" + kind + ":"),
      interval_(std::to_string(1e6 / limit.per_second)),
      burst_(std::to_string(static_cast<long long>(std::max(1.0, std::ceil(limit.burst))))) {}

void redis_buckets::take_later(std::uint64_t login, std::int64_t tokens,
                               std::function<void(std::optional<grant>)> done) {
  client_->eval(take_script, {prefix_ + std::to_string(login)}, {interval_, burst_, std::to_string(tokens)},
                [done = std::move(done)](std::optional<redis::reply> answer) { done(read_grant(answer)); });
}

}  // namespace korvex::limits
