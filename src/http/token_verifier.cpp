#include "http/token_verifier.h"

#include <algorithm>

namespace api {

token_verifier::token_verifier(std::string issuer, std::string key, std::size_t capacity)
    : issuer_(std::move(issuer)),
      key_(std::move(key)),
      shard_capacity_(std::max<std::size_t>(1, capacity / shard_count)) {}

token_verifier::shard& token_verifier::shard_of(std::string_view token) const {
  // The high bits: the low ones also pick the bucket inside the shard.
  return shards_[(text_hash{}(token) >> 32) % shard_count];
}

std::uint64_t token_verifier::verify(std::string_view token) const { return verify_at(token, unix_now()); }

std::uint64_t token_verifier::verify_at(std::string_view token, std::int64_t now) const {
  shard& s = shard_of(token);
  {
    const std::lock_guard guard(s.lock);
    const auto found = s.grants.find(token);
    if (found != s.grants.end()) {
      if (found->second.valid_at(now)) {
        return found->second.login;
      }
      s.grants.erase(found);
    }
  }
  // Verified outside the lock: the HMAC and the parses are the slow part.
  const token_grant grant = verify_token_at(token, issuer_, key_, now);
  remember(s, token, grant, now);
  return grant.login;
}

std::size_t token_verifier::remembered() const {
  std::size_t count = 0;
  for (shard& s : shards_) {
    const std::lock_guard guard(s.lock);
    count += s.grants.size();
  }
  return count;
}

// A full shard first drops the tokens that have expired; when none has, it
// drops an arbitrary one, whose client pays one full verification next time.
void token_verifier::remember(shard& s, std::string_view token, const token_grant& grant, std::int64_t now) const {
  const std::lock_guard guard(s.lock);
  if (s.grants.contains(token)) {
    return;  // another thread verified it meanwhile
  }
  if (s.grants.size() >= shard_capacity_) {
    std::erase_if(s.grants, [now](const auto& entry) { return !entry.second.valid_at(now); });
    if (s.grants.size() >= shard_capacity_) {
      s.grants.erase(s.grants.begin());
    }
  }
  s.grants.emplace(std::string(token), grant);
}

}  // namespace api
