#pragma once
// The shared per-login buckets in Redis: one key per login and kind of
// limit, changed only by one Lua script that reads Redis's own clock, so
// that the gateways' clocks never matter.

#include <memory>
#include <string>

#include "limits/shared_buckets.h"
#include "redis/client.h"
#include "web/rate_limiter.h"

namespace korvex::limits {

class redis_buckets final : public shared_buckets {
 public:
  // `kind` names the limit in the keys: korvex:rate:<kind>:<login>.
  redis_buckets(std::shared_ptr<redis::client> client, std::string kind, web::rate_limit limit);

  bool up() const override { return client_->up(); }
  void take_later(std::uint64_t login, std::int64_t tokens, std::function<void(std::optional<grant>)> done) override;

 private:
  std::shared_ptr<redis::client> client_;
  std::string prefix_;
  std::string interval_;  // microseconds a token takes to come back
  std::string burst_;
};

}  // namespace korvex::limits
