#pragma once
// Reads a JWK Set (RFC 7517): the verification keys an identity provider
// publishes. "oct" keys verify HS256, "RSA" public keys of 2048 bits or more
// RS256, "EC" public keys on P-256 ES256; each must carry a "kid".

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "http/token_keys.h"

namespace api {

// A set that cannot be used as a whole; what() says which key and why.
class jwk_set_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct jwk_set {
  std::map<std::string, token_key, std::less<>> keys;
  // Keys left out on purpose, as "<kid>: <why>": those for encryption
  // ("use": "enc") and those for an algorithm this gateway does not verify.
  std::vector<std::string> skipped;
};

// Throws jwk_set_error for text that is no JWK Set, a key without "kid" or
// with one seen before, a key whose material is malformed or private (a
// gateway verifies; it must not hold what signs), or a set that leaves no key.
jwk_set parse_jwk_set(std::string_view text);

}  // namespace api
