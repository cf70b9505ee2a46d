/*
 * Turns JWK Set text into the keys a token verifier uses. parse_jwk_set walks the "keys" array,
 * asks read_key about each entry, and either files the key under its kid or records why it was
 * left out. read_key takes the algorithm from "kty" and keeps HMAC secrets as they are, while RSA
 * and P-256 keys are built by public_key from OpenSSL parameters and then checked. Malformed
 * material throws jwk_set_error through refuse, so one bad key rejects the whole set.
 */
#include "http/jwk_set.h"

#include <algorithm>
#include <array>
#include <memory>
#include <variant>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <nlohmann/json.hpp>

#include "http/base64url.h"

namespace api {
namespace {

using nlohmann::json;

// Lets unique_ptr release each OpenSSL object with its own free function, so an early throw from
// refuse frees whatever was already allocated.
template <class T, void (*Free)(T*)>
struct openssl_deleter {
  void operator()(T* p) const { Free(p); }
};
using bignum = std::unique_ptr<BIGNUM, openssl_deleter<BIGNUM, BN_free>>;
using param_builder = std::unique_ptr<OSSL_PARAM_BLD, openssl_deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using params = std::unique_ptr<OSSL_PARAM, openssl_deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using key_context = std::unique_ptr<EVP_PKEY_CTX, openssl_deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;

// Says which key failed; the kid is the operator's own text from the file.
[[noreturn]] void refuse(std::string_view kid, std::string_view why) {
  throw jwk_set_error("key \"" + std::string(kid) + "\": " + std::string(why));
}

// A member that must be a non-empty base64url string.
std::string bytes_member(const json& jwk, std::string_view kid, const char* name) {
  const auto member = jwk.find(name);
  if (member == jwk.end() || !member->is_string()) {
    refuse(kid, std::string("\"") + name + "\" is missing");
  }
  // get_ref needs a string, which the check above ensures; an empty decoded value is refused just
  // like text that does not decode.
  const auto bytes = base64url_decode(member->get_ref<const std::string&>());
  if (!bytes || bytes->empty()) {
    refuse(kid, std::string("\"") + name + "\" is not base64url");
  }
  return *bytes;
}

bignum unsigned_number(const std::string& big_endian) {
  // BN_bin2bn reads the bytes as an unsigned big-endian number and returns null when it cannot
  // allocate, which rsa_key checks.
  return bignum(BN_bin2bn(reinterpret_cast<const unsigned char*>(big_endian.data()),
                          static_cast<int>(big_endian.size()), nullptr));
}

// A public key of type `type` ("RSA", "EC") from the parameters `build` adds.
template <class Build>
std::shared_ptr<EVP_PKEY> public_key(std::string_view kid, const char* type, Build&& build) {
  const param_builder builder(OSSL_PARAM_BLD_new());
  if (!builder || !build(builder.get())) {
    refuse(kid, "cannot be converted");
  }
  const params parameters(OSSL_PARAM_BLD_to_param(builder.get()));
  const key_context context(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* key = nullptr;
  if (!parameters || !context || EVP_PKEY_fromdata_init(context.get()) <= 0 ||
      EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, parameters.get()) <= 0) {
    refuse(kid, "is not a valid public key");
  }
  // The key gets its owner before the public check, so a key refused by that check is still freed
  // when refuse throws.
  std::shared_ptr<EVP_PKEY> owned(key, EVP_PKEY_free);
  const key_context check(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) <= 0) {
    refuse(kid, "is not a valid public key");
  }
  return owned;
}

std::shared_ptr<EVP_PKEY> rsa_key(const json& jwk, std::string_view kid) {
  const bignum n = unsigned_number(bytes_member(jwk, kid, "n"));
  const bignum e = unsigned_number(bytes_member(jwk, kid, "e"));
  if (!n || !e) {
    refuse(kid, "cannot be converted");
  }
  // Shorter moduli are within reach of a determined forger.
  if (BN_num_bits(n.get()) < 2048) {
    refuse(kid, "has fewer than 2048 bits");
  }
  return public_key(kid, "RSA", [&](OSSL_PARAM_BLD* builder) {
    return OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, n.get()) &&
           OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, e.get());
  });
}

std::shared_ptr<EVP_PKEY> p256_key(const json& jwk, std::string_view kid) {
  const auto curve = jwk.find("crv");
  if (curve == jwk.end() || *curve != "P-256") {
    refuse(kid, "is on a curve other than P-256");
  }
  const std::string x = bytes_member(jwk, kid, "x");
  const std::string y = bytes_member(jwk, kid, "y");
  // P-256 coordinates are 32 bytes each, so the point built below is always 65 bytes long.
  if (x.size() != 32 || y.size() != 32) {
    refuse(kid, "has coordinates of the wrong length");
  }
  // The uncompressed point: 0x04, then x and y.
  const std::string point = '\x04' + x + y;
  return public_key(kid, "EC", [&](OSSL_PARAM_BLD* builder) {
    return OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) &&
           OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  });
}

struct key_type {
  const char* kty;
  token_algorithm algorithm;
};
constexpr std::array<key_type, 3> key_types = {{
    {"oct", token_algorithm::hs256},
    {"RSA", token_algorithm::rs256},
    {"EC", token_algorithm::es256},
}};

// The key, or the reason it is left out.
std::variant<token_key, std::string> read_key(const json& jwk, std::string_view kid) {
  const auto use = jwk.find("use");
  // An absent "use" counts as a signing key; only a present value other than "sig" leaves the key
  // out.
  if (use != jwk.end() && *use != "sig") {
    return std::string("not for signatures");
  }
  const auto kty = jwk.find("kty");
  // The end() test inside the lambda makes a missing "kty" match no entry, so that key is skipped,
  // not refused.
  const auto type = std::find_if(key_types.begin(), key_types.end(),
                                 [&](const key_type& t) { return kty != jwk.end() && *kty == t.kty; });
  if (type == key_types.end()) {
    return std::string("a key type this gateway does not verify");
  }
  const auto alg = jwk.find("alg");
  // Example: an "RSA" key with "alg" "RS384" is skipped. A key without "alg" takes the algorithm
  // its type maps to in key_types.
  if (alg != jwk.end() && *alg != algorithm_name(type->algorithm)) {
    return std::string("an algorithm this gateway does not verify");
  }
  token_key key{type->algorithm, {}, nullptr};
  if (type->algorithm == token_algorithm::hs256) {
    key.secret = bytes_member(jwk, kid, "k");
    return key;
  }
  // Asked only of asymmetric keys: an "oct" key is a secret by nature, while "d" on an RSA or EC
  // key marks private material.
  if (jwk.contains("d")) {
    refuse(kid, "is a private key");
  }
  key.public_key = type->algorithm == token_algorithm::rs256 ? rsa_key(jwk, kid) : p256_key(jwk, kid);
  return key;
}

}  // namespace

jwk_set parse_jwk_set(std::string_view text) {
  // Without exceptions, malformed text parses to a discarded value. That value is not an object,
  // so it gets the same "no keys array" error.
  const json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
  const auto keys = document.is_object() ? document.find("keys") : document.end();
  if (keys == document.end() || !keys->is_array()) {
    throw jwk_set_error("not a JWK Set: no \"keys\" array");
  }
  jwk_set set;
  for (const json& jwk : *keys) {
    const auto kid = jwk.is_object() ? jwk.find("kid") : jwk.end();
    if (kid == jwk.end() || !kid->is_string()) {
      throw jwk_set_error("a key without a \"kid\"");
    }
    const std::string& id = kid->get_ref<const std::string&>();
    auto key = read_key(jwk, id);
    // Skipped kids never enter the map, so they escape the duplicate check and may repeat or also
    // name a used key.
    if (const auto* why = std::get_if<std::string>(&key)) {
      set.skipped.push_back(id + ": " + *why);
      continue;
    }
    if (!set.keys.emplace(id, std::move(std::get<token_key>(key))).second) {
      refuse(id, "appears twice");
    }
  }
  // A set whose every key was skipped ends here too, for example one that holds only "enc" keys.
  if (set.keys.empty()) {
    throw jwk_set_error("no key to verify tokens with");
  }
  return set;
}

}  // namespace api
