#pragma once
// Key pairs made once per test run, for tokens signed with RS256 and ES256
// and the JWK Set that verifies them.

#include <string>

#include <nlohmann/json.hpp>

namespace test {

struct key_pair {
  // The private key as PEM, what signs.
  std::string private_pem;
  // The public key as PEM (its bytes are what an algorithm-confusion
  // attacker uses as an HMAC secret).
  std::string public_pem;
  // The public key as a JWK with `kid` set to "rsa-1" or "ec-1".
  nlohmann::json jwk;
};

// RSA of 2048 bits, kid "rsa-1".
const key_pair& rsa_key();
// EC on P-256, kid "ec-1".
const key_pair& ec_key();

// A JWK of kty "oct" holding `secret`.
nlohmann::json oct_jwk(const std::string& kid, const std::string& secret);

}  // namespace test
