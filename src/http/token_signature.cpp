/*
 * Checks a compact token's signature under one key. HS256 recomputes the HMAC-SHA256 and compares
 * its base64url text. RS256 and ES256 decode the signature and verify it with OpenSSL's
 * digest-verify calls; ES256 first rebuilds raw r and s as DER. signature_matches dispatches on
 * the key's own algorithm, never on the token's header.
 */
#include "http/token_signature.h"

#include <memory>
#include <optional>
#include <string>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "http/base64url.h"

namespace api {
namespace {

bool hmac_matches(const std::string& secret, std::string_view signed_part, std::string_view signature) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_size = 0;
  // A non-null pointer is passed even for an empty key, while the length stays 0.
  const char* key_bytes = secret.empty() ? "" : secret.data();
  if (HMAC(EVP_sha256(), key_bytes, static_cast<int>(secret.size()),
           reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(), mac, &mac_size) == nullptr) {
    return false;
  }
  const std::string expected = base64url_encode(mac, mac_size);
  // Comparing encoded text also refuses any other spelling of the same MAC. The size check comes
  // first because CRYPTO_memcmp reads signature.size() bytes of both.
  return expected.size() == signature.size() && CRYPTO_memcmp(expected.data(), signature.data(), signature.size()) == 0;
}

// A token writes an ECDSA signature as r and s of 32 bytes each, one after
// the other; OpenSSL verifies the DER form.
std::optional<std::string> der_signature(const std::string& raw) {
  if (raw.size() != 64) {
    return std::nullopt;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), ECDSA_SIG_free);
  BIGNUM* r = BN_bin2bn(bytes, 32, nullptr);
  BIGNUM* s = BN_bin2bn(bytes + 32, 32, nullptr);
  // Once ECDSA_SIG_set0 succeeds, sig owns r and s. Before that they are freed here, and BN_free
  // ignores a null.
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return std::nullopt;
  }
  unsigned char* der = nullptr;
  const int size = i2d_ECDSA_SIG(sig.get(), &der);
  if (size <= 0) {
    return std::nullopt;
  }
  std::string text(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  return text;
}

bool public_key_matches(const token_key& key, std::string_view signed_part, std::string_view signature) {
  std::optional<std::string> bytes = base64url_decode(signature);
  // Another spelling of the same bytes is another token.
  if (!bytes || base64url_encode(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size()) != signature) {
    return false;
  }
  if (key.algorithm == token_algorithm::es256) {
    bytes = der_signature(*bytes);
    if (!bytes) {
      return false;
    }
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Passes only when every step returns 1: a failed allocation, init or mismatch gives false. The
  // digest is SHA-256 for both RSA and EC keys.
  return context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.public_key.get()) == 1 &&
         EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(),
                          reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size()) == 1;
}

}  // namespace

bool signature_matches(const token_key& key, std::string_view signed_part, std::string_view signature) {
  if (key.algorithm == token_algorithm::hs256) {
    return hmac_matches(key.secret, signed_part, signature);
  }
  return public_key_matches(key, signed_part, signature);
}

}  // namespace api
