#include "idempotency/idempotency_store.h"

#include <fmt/format.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <atomic>
#include <stdexcept>

namespace api {

std::string request_fingerprint(std::string_view method, std::string_view path, std::string_view body) {
  std::string request;
  request.reserve(method.size() + path.size() + body.size() + 2);
  request.append(method).append(" ").append(path).append("\n").append(body);
  std::string digest(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(request.data()), request.size(),
         reinterpret_cast<unsigned char*>(digest.data()));
  return digest;
}

bool valid_idempotency_key(std::string_view key) {
  if (key.empty() || key.size() > 64) return false;
  for (unsigned char c : key)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

std::string new_claim_owner() {
  // A random name for the process, so that a gateway started again never
  // takes the name of a claim its earlier run left behind; a count after it.
  static const std::string process = [] {
    std::array<std::uint64_t, 2> bytes{};
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), sizeof bytes) != 1) {
      throw std::runtime_error("no random bytes for the names of idempotency claims");
    }
    return fmt::format("{:016x}{:016x}", bytes[0], bytes[1]);
  }();
  static std::atomic<std::uint64_t> count{0};
  return process + ":" + std::to_string(count.fetch_add(1, std::memory_order_relaxed));
}

}  // namespace api
