/*
 * Hashes a Lua script once, when it is made, into the lower-case hex SHA1 that EVALSHA takes.
 */
#include "redis/script.h"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace korvex::redis {
namespace {

std::string sha1_hex(const std::string& text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1) {
    throw std::runtime_error("SHA1 of a Lua script failed");
  }
  constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first, so the byte 0x3a becomes "3a".
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 0xf];
  }
  return hex;
}

}  // namespace

// source_ is declared first, so it holds the moved text before sha1_ is hashed from it.
script::script(std::string source) : source_{std::move(source)}, sha1_{sha1_hex(source_)} {}

}  // namespace korvex::redis
