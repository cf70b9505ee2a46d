// Token verification on arbitrary input. The first byte picks the form:
// even, the rest is the token text as a client sends it; odd, the rest is a
// header and a payload (JSON or not, split at the first newline) that the
// harness encodes and signs with the key, so the claim checks behind the
// signature are reached as well. Every outcome must be a login or a
// token_error; the cached verifier must agree with the uncached one.

#include <cstdlib>
#include <string>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <jwt/jwt.hpp>

#include "fuzz_support.h"
#include "http/token_verifier.h"
#include "http/verify_token.h"

namespace {

std::string base64url(std::string_view bytes) {
  std::string text = jwt::base64_encode(bytes.data(), bytes.size());
  text.resize(jwt::base64_uri_encode(text.data(), text.size()));
  return text;
}

std::string signed_token(std::string_view header, std::string_view payload) {
  const std::string signed_part = base64url(header) + "." + base64url(payload);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_size = 0;
  HMAC(EVP_sha256(), fuzz::token_key.data(), static_cast<int>(fuzz::token_key.size()),
       reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(), mac, &mac_size);
  return signed_part + "." + base64url({reinterpret_cast<const char*>(mac), mac_size});
}

// The outcome as one comparable text.
template <class Verify>
std::string outcome(Verify&& verify) {
  try {
    return std::to_string(verify());
  } catch (const api::token_error& e) {
    return std::string("refused: ") + e.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const api::token_verifier verifier{std::string(fuzz::token_issuer), std::string(fuzz::token_key), 64};
  if (size == 0) {
    return 0;
  }
  const std::string_view input = fuzz::text(data + 1, size - 1);
  std::string token(input);
  if (data[0] & 1) {
    const std::size_t newline = input.find('\n');
    token = newline == std::string_view::npos ? signed_token(input, {})
                                              : signed_token(input.substr(0, newline), input.substr(newline + 1));
  }
  const std::string direct = outcome([&] { return api::verify_token(token, fuzz::token_issuer, fuzz::token_key); });
  // Twice through the verifier: the second may come from its memory.
  for (int round = 0; round < 2; ++round) {
    if (outcome([&] { return verifier.verify(token).login; }) != direct) {
      std::abort();
    }
  }
  return 0;
}
