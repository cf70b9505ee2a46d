#include "ws/token_expiry.h"

#include <cmath>

namespace api {

wall_clock::time_point token_expiry(const token_grant& grant) {
  // The verifier compares whole seconds of now with the grant's end, so it
  // refuses from the second after the end's whole part.
  const auto last_good =
      std::chrono::duration_cast<std::chrono::seconds>(wall_clock::time_point::max().time_since_epoch()).count();
  const double last_second = std::floor(grant.valid_until);
  if (!(last_second < static_cast<double>(last_good - 1))) return wall_clock::time_point::max();
  return wall_clock::time_point(std::chrono::seconds(static_cast<std::int64_t>(last_second) + 1));
}

}  // namespace api
