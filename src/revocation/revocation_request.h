#pragma once
// The body of POST /tokens/revoke: {"jti": "<jti>"} for one token, or
// {"login": "<login>", "issued_before": <seconds>} for every token of a
// login issued before then; either may add "exp": <seconds>, the latest
// "exp" of the tokens it names, after which (and the leeway) the entry is
// dropped. Without "exp" the entry is kept for good: a token without "exp"
// is stopped by nothing else.

#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "revocation/revocation_list.h"

namespace korvex::revocation {

// A body that is not one of the two forms; what() says why, for the 400.
class bad_request : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The longest "jti" taken: identity providers use UUIDs or a few dozen bytes.
inline constexpr std::size_t jti_limit = 256;

// The entry `body` asks for, kept until its "exp" plus `leeway` seconds.
entry entry_from_body(std::string_view body, std::int64_t leeway);

}  // namespace korvex::revocation
