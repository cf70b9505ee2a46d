/*
 * Builds, at most once per run, the RSA and EC key pairs that test tokens are signed with, each
 * given as private PEM, public PEM and a public JWK. The two key getters generate the key, read
 * its public numbers into the JWK as base64url and then export both PEM forms through a memory
 * BIO. oct_jwk makes a symmetric JWK from a secret.
 */
#include "test_keys.h"

#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "http/base64url.h"

namespace test {
namespace {

using pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

std::string pem_of(EVP_PKEY* key, bool private_part) {
  // The text lives inside the memory BIO, so it is copied into the string before the BIO is freed.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  const int written = private_part ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                                   : PEM_write_bio_PUBKEY(bio.get(), key);
  if (written != 1) throw std::runtime_error("cannot write a PEM key");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string base64url(const std::string& bytes) {
  return api::base64url_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// A big number parameter of `key`, big-endian in `width` bytes (0: as short
// as it goes).
std::string number(EVP_PKEY* key, const char* name, int width = 0) {
  // EVP_PKEY_get_bn_param allocates the number, which is freed once its bytes are copied.
  BIGNUM* value = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &value) != 1) throw std::runtime_error(std::string("no ") + name);
  // The EC coordinates are padded to 32 bytes, so a coordinate whose top byte is zero still gives
  // a full-length value; n and e keep their shortest form.
  std::string bytes(static_cast<std::size_t>(width > 0 ? width : BN_num_bytes(value)), '\0');
  BN_bn2binpad(value, reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  BN_free(value);
  return bytes;
}

key_pair pair_of(pkey key, nlohmann::json jwk) {
  return {pem_of(key.get(), true), pem_of(key.get(), false), std::move(jwk)};
}

}  // namespace

const key_pair& rsa_key() {
  // A function-local static is built once, on the first call, even when several threads call at
  // the same time; every later call returns the same keys.
  static const key_pair pair = [] {
    pkey key(EVP_RSA_gen(2048), EVP_PKEY_free);
    nlohmann::json jwk = {{"kty", "RSA"},
                          {"kid", "rsa-1"},
                          {"n", base64url(number(key.get(), OSSL_PKEY_PARAM_RSA_N))},
                          {"e", base64url(number(key.get(), OSSL_PKEY_PARAM_RSA_E))}};
    return pair_of(std::move(key), std::move(jwk));
  }();
  return pair;
}

const key_pair& ec_key() {
  static const key_pair pair = [] {
    pkey key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    nlohmann::json jwk = {{"kty", "EC"},
                          {"kid", "ec-1"},
                          {"crv", "P-256"},
                          {"x", base64url(number(key.get(), OSSL_PKEY_PARAM_EC_PUB_X, 32))},
                          {"y", base64url(number(key.get(), OSSL_PKEY_PARAM_EC_PUB_Y, 32))}};
    return pair_of(std::move(key), std::move(jwk));
  }();
  return pair;
}

nlohmann::json oct_jwk(const std::string& kid, const std::string& secret) {
  return {{"kty", "oct"}, {"kid", kid}, {"k", base64url(secret)}};
}

}  // namespace test
