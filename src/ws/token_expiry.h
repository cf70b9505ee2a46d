#pragma once
// When a registration's token stops being good: the end of what the token
// verifier granted it ("exp" and the leeway).

#include <chrono>

#include "http/verify_token.h"

namespace api {

using wall_clock = std::chrono::system_clock;

// The first instant at which the token verifier refuses the granted token
// as expired, or time_point::max() for a token without "exp".
wall_clock::time_point token_expiry(const token_grant& grant);

}  // namespace api
