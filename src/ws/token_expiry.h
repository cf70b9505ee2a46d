#pragma once
// When a registration's token stops being good: the "exp" claim of a token
// that verify_token has already accepted.

#include <chrono>
#include <string_view>

namespace api {

using wall_clock = std::chrono::system_clock;

// The first instant at which the token verifier would refuse the token as
// expired, or time_point::max() for a token without "exp". Call only with
// a token that verified: it relies on the compact form and a JSON payload,
// and throws std::invalid_argument when they are not there.
wall_clock::time_point token_expiry(std::string_view verified_token);

}  // namespace api
