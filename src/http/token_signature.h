#pragma once
// The signature check of a compact token under one key, by that key's own
// algorithm.

#include <string_view>

#include "http/token_keys.h"

namespace api {

// True when `signature` (the token's third part, base64url) is what `key`
// gives for `signed_part` (header "." payload). Only the canonical spelling
// of a signature passes, and HMAC ones are compared in a time that does not
// depend on how much of them matches.
bool signature_matches(const token_key& key, std::string_view signed_part, std::string_view signature);

}  // namespace api
